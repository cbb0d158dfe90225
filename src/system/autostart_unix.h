// How the Linux autostart entry writes its values.
#pragma once

#include <string>

namespace courlane {

// command as one argument of an Exec value: quoted when it holds a reserved character,
// "%" doubled, and the string escapes applied.
std::string ExecArgument(const std::string& command);

// text as a string value of an entry: backslash, newline, tab and carriage return escaped.
std::string EntryValue(const std::string& text);

}  // namespace courlane
