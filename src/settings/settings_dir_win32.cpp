#include <windows.h>

#include <shlobj.h>

#include "settings_dir.h"
#include "wide_text.h"

namespace courlane {

std::string DirWithDelimiter(const std::string& dir) {
    if (dir.empty())
        return dir;
    const char last = dir.back();
    if (last == ':' || last == '\\' || last == '/')
        return dir;
    if (dir.size() == 1 && ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z')))
        return dir + ":\\";
    return dir + '\\';
}

std::string UserSettingsDir() {
    wchar_t* folder = nullptr;
    std::string dir;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
        dir = Narrow(folder);
    ::CoTaskMemFree(folder);
    return dir.empty() ? std::string() : DirWithDelimiter(dir) + "Courlane";
}

}  // namespace courlane
