// The program's answer to its command line on Windows, where a program of the graphical
// subsystem has no console of its own.
#pragma once

#include <optional>
#include <string>

namespace courlane {

// Reads the process's command line and, when it holds arguments, shows the core's answer and
// gives the exit code; gives nothing when the program is to start. The text goes to the
// standard output or error the starter redirected, else to the console of the program that
// started this one (a command prompt), else into a message box (a start from Explorer).
std::optional<int> AnswerProcessCommandLine(bool french, const std::string& version);

}  // namespace courlane
