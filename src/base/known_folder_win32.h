// The folders the shell knows (FOLDERID_...), on Windows.
#pragma once

#include <windows.h>

#include <string>

namespace courlane {

// The path of the known folder id in UTF-8, without a trailing delimiter; "" when the shell
// gives none.
std::string KnownFolderPath(const GUID& id);

}  // namespace courlane
