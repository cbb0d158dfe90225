#include "settings_dir.h"
#include "user_folders.h"

namespace courlane {

std::string DirWithDelimiter(const std::string& dir) {
    if (dir.empty() || dir.back() == '/')
        return dir;
    return dir + '/';
}

std::string UserSettingsDir() {
    return XdgUserDir("XDG_CONFIG_HOME", ".config") + "/courlane";
}

}  // namespace courlane
