#include <windows.h>

#include "install_settings.h"
#include "win_registry.h"
#include "win_text.h"

namespace courlane {

std::string InstallationPath() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(kInstallKey).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::string path;
    const long rc = ReadRegistryText(key, "Path", path);
    ::RegCloseKey(key);
    // A plain or expandable string, taken as it stands; any other type is no path.
    return rc == ERROR_SUCCESS ? path : std::string();
}

}  // namespace courlane
