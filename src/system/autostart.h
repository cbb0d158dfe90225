// Starting the program at logon through an XDG autostart entry of the user.
#pragma once

#include <string>

#include "hosts_alias.h"

namespace courlane {

// $XDG_CONFIG_HOME/autostart, or $HOME/.config/autostart.
std::string AutoStartDir();

// Whether <autostartDir>/<valueName>.desktop starts a program: its trimmed Exec is not
// empty and Hidden is not true. Any failure reads as off.
bool IsAutoStartOn(const std::string& valueName, const std::string& autostartDir);

// Writes <autostartDir>/<valueName>.desktop: TryExec and Exec name command when on; when
// off the file stays with an empty Exec and Hidden=true. Creates the folder when missing. A failure
// shows the error (naming the file) through showMessage and gives false.
bool SetAutoStart(bool on, const std::string& valueName, const std::string& command,
                  const std::string& autostartDir, const TMessageFn& showMessage);

// command as one argument of an Exec value: quoted when it holds a reserved character,
// "%" doubled, and the string escapes applied.
std::string ExecArgument(const std::string& command);

// text as a string value of an entry: backslash, newline, tab and carriage return escaped.
std::string EntryValue(const std::string& text);

}  // namespace courlane
