// Where the hosts file lies on each Windows family.
#pragma once

#include <string>

namespace courlane {

// The hosts file of a Windows family: windowsDir, trimmed and ending in its delimiter,
// followed by "hosts" when family begins with "WIN95", else by
// "system32\drivers\etc\hosts".
std::string HostsPathFor(const std::string& windowsDir, const std::string& family);

}  // namespace courlane
