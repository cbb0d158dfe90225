// The user's own folder of the settings file, as each system names it.
#pragma once

#include <string>

namespace courlane {

// The user's own folder for the settings file when the program's folder is not
// writable: ${XDG_CONFIG_HOME:-$HOME/.config}/courlane on Linux, the user's roaming
// application data folder followed by "Courlane" on Windows. Not created here.
std::string UserSettingsDir();

}  // namespace courlane
