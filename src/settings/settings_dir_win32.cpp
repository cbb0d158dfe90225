/*
 * Builds the Windows settings folder under the user's roaming application data folder; when that
 * folder cannot be found the result is empty.
 */
#include <windows.h>

#include <shlobj.h>

#include "folder_path.h"
#include "known_folder_win32.h"
#include "settings_dir.h"

namespace courlane {

std::string UserSettingsDir() {
    const std::string dir = KnownFolderPath(FOLDERID_RoamingAppData);
    return dir.empty() ? std::string() : DirWithDelimiter(dir) + "Courlane";
}

}  // namespace courlane
