#include <windows.h>

#include <shlobj.h>

#include "settings_dir.h"
#include "win_text.h"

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

std::string ProgramDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t delimiter = path.find_last_of(L"\\/");
    return Narrow(delimiter == std::wstring::npos ? std::wstring() : path.substr(0, delimiter + 1));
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
