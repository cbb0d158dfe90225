// The value that the installation leaves for the program.
#pragma once

#include <string>

namespace courlane {

// The "Path" value that the installation set, as it stands: nothing in it is expanded.
// Empty when it is missing, empty, or not a single text. Linux: the installation's
// system-wide settings (Courlane/courlane.conf in the system configuration folders,
// /etc/xdg or $XDG_CONFIG_DIRS). Windows: the string value Path of the key
// HKEY_LOCAL_MACHINE\Software\Courlane\courlane (kInstallKey), opened read-only.
std::string InstallationPath();

// The key of the installation's settings under HKEY_LOCAL_MACHINE, on Windows.
inline constexpr char kInstallKey[] = "Software\\Courlane\\courlane";

}  // namespace courlane
