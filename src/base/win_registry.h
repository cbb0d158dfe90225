// Reading the registry, on Windows.
#pragma once

#include <string>

namespace courlane {

// Reads the string value name (REG_SZ or REG_EXPAND_SZ, nothing expanded; the text ends at
// its first NUL) of key, an open HKEY. 0 with the text, else the error: the system's, or
// ERROR_UNSUPPORTED_TYPE for a value of another type.
long ReadRegistryText(void* key, const std::string& name, std::string& text);

}  // namespace courlane
