// The version that the running program's file carries.
#pragma once

#include <optional>
#include <string>

namespace courlane {

struct TProgramVersion {
    std::string text;               // the version text ("FileVersion"), empty when it has none
    int numbers[4] = {0, 0, 0, 0};  // major, minor, release, build
};

// The running program's version. Linux: built in from the project's version. Windows: the
// version resource of the program's file. Nothing when it carries none.
std::optional<TProgramVersion> ProgramVersion();

// The version resource of the file at path: the "FileVersion" text of the first language and
// code page it lists, and the four numbers of its fixed file version. Nothing when the file has
// no version resource, as every file on Linux.
std::optional<TProgramVersion> FileVersion(const std::string& path);

}  // namespace courlane
