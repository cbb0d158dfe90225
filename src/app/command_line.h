// The command line: --help and --version answer and end the program; nothing else is taken.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace courlane {

// Answers the command line before anything else runs (no lock, no settings, no hosts file):
// --help prints the usage and --version the version to out, giving exit code 0; any other
// argument prints what is wrong and the usage to err, giving 2. No argument gives nothing:
// the program starts. Texts are French when french (the user's language), and version is the
// program's version text.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::FILE* out,
                                     std::FILE* err, bool french, const std::string& version);

}  // namespace courlane
