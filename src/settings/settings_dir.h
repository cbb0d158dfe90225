// Folders of the settings file, as each system spells them.
#pragma once

#include <string>

namespace courlane {

// A folder text that a file name can follow. Linux: "" stays "", a text ending in "/" is
// unchanged, anything else gets "/" appended. Windows: "" stays "", a text ending in ":",
// "\" or "/" is unchanged, a single letter A to Z (either case) gets ":\" appended,
// anything else gets "\" appended.
std::string DirWithDelimiter(const std::string& dir);

// The folder of the running program's executable file, with its delimiter.
std::string ProgramDir();

// The user's own folder for the settings file when the program's folder is not
// writable: ${XDG_CONFIG_HOME:-$HOME/.config}/courlane on Linux, the user's roaming
// application data folder followed by "Courlane" on Windows. Not created here.
std::string UserSettingsDir();

}  // namespace courlane
