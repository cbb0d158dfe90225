// The command line: --help and --version answer and end the program; nothing else is taken.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace courlane {

// What the program answers to its command line, before anything else runs.
struct TCommandLineAnswer {
    int exitCode = 0;      // 0 for --help and --version, 2 for anything else
    std::string text;      // the lines to show, each ending with "\n"
    bool isError = false;  // the text says what is wrong (standard error, an error box)
};

// The answer to the arguments after the program's name: --help gives the usage and --version
// the version, with exit code 0; any other argument gives what is wrong and the usage, with 2.
// No argument gives nothing: the program starts. Texts are French when french (the user's
// language), and version is the program's version text.
std::optional<TCommandLineAnswer> AnswerCommandLine(const std::vector<std::string>& args,
                                                    bool french, const std::string& version);

}  // namespace courlane
