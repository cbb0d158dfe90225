// Folder paths as each system spells them.
#pragma once

#include <string>

namespace courlane {

// A folder text that a file name can follow. Linux: "" stays "", a text ending in "/" is
// unchanged, anything else gets "/" appended. Windows: "" stays "", a text ending in ":",
// "\" or "/" is unchanged, a single letter A to Z (either case) gets ":\" appended,
// anything else gets "\" appended.
std::string DirWithDelimiter(const std::string& dir);

}  // namespace courlane
