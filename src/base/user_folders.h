// The user's own folders on Linux: home, the XDG base folders and private folders.
#pragma once

#include <string>

namespace courlane {

// The user's home folder: $HOME when it is an absolute path, else the password database.
std::string HomeDir();

// The XDG base folder named by variable ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", ...) when it
// holds an absolute path (a relative one is ignored, as the XDG rules say), else
// HomeDir() + "/" + underHome.
std::string XdgUserDir(const char* variable, const std::string& underHome);

// Whether path is a folder (not a link) of this user's that nobody else may enter.
bool IsPrivateFolder(const std::string& path);

}  // namespace courlane
