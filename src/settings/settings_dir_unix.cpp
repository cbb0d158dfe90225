/*
 * Builds the Linux settings folder by adding "/courlane" to the user's configuration folder.
 */
#include "settings_dir.h"
#include "user_folders.h"

namespace courlane {

std::string UserSettingsDir() {
    return XdgUserDir("XDG_CONFIG_HOME", ".config") + "/courlane";
}

}  // namespace courlane
