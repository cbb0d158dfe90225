// The value that the installation leaves for the program.
#pragma once

#include <string>

namespace courlane {

// The "Path" value of the installation's system-wide settings
// (Courlane/courlane.conf in the system configuration folders, /etc/xdg or
// $XDG_CONFIG_DIRS), as it stands: nothing in it is expanded. Empty when the
// file or the value is missing, empty, or not a single text.
std::string InstallationPath();

}  // namespace courlane
