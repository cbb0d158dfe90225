// Starting the program at logon: an XDG autostart entry of the user on Linux, the Run
// value of the user on Windows.
#pragma once

#include <string>

#include "hosts_alias.h"

namespace courlane {

// Where the logon entries live. Linux: $XDG_CONFIG_HOME/autostart, or
// $HOME/.config/autostart. Windows: the path of the Run key under HKEY_CURRENT_USER,
// "Software\Microsoft\Windows\CurrentVersion\Run".
std::string AutoStartDir();

// Whether the entry valueName starts a program. Linux: <autostartDir>/<valueName>.desktop
// has a trimmed Exec that is not empty and Hidden is not true. Windows: the string value
// valueName of the key autostartDir, trimmed and without the quotes around it, is not empty
// (a quoted path and a bare one alike). Any failure reads as off.
bool IsAutoStartOn(const std::string& valueName, const std::string& autostartDir);

// Writes the entry valueName. Linux: <autostartDir>/<valueName>.desktop, TryExec and Exec
// naming command when on; when off the file stays with an empty Exec and Hidden=true; the
// folder is created when missing. Windows: the string value valueName of the key
// autostartDir (created when missing) holds command in double quotes when on, empty text
// when off. A
// failure shows the error (naming the file or value) through showMessage and gives false.
bool SetAutoStart(bool on, const std::string& valueName, const std::string& command,
                  const std::string& autostartDir, const TMessageFn& showMessage);

}  // namespace courlane
