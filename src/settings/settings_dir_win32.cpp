#include <windows.h>

#include <shlobj.h>

#include "folder_path.h"
#include "settings_dir.h"
#include "wide_text.h"

namespace courlane {

std::string UserSettingsDir() {
    wchar_t* folder = nullptr;
    std::string dir;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
        dir = Narrow(folder);
    ::CoTaskMemFree(folder);
    return dir.empty() ? std::string() : DirWithDelimiter(dir) + "Courlane";
}

}  // namespace courlane
