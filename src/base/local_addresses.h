// The machine's own IPv4 addresses, as the network interfaces hold them.
#pragma once

#include <string>
#include <vector>

namespace courlane {

// The IPv4 addresses of the interfaces that are up, in the system's order (loopback
// included): getifaddrs on Linux, the unicast addresses of the adapters that are up
// (GetAdaptersAddresses) on Windows. Unlike a lookup of the host name, this does not
// depend on the hosts file, where the host name usually stands for a loopback address.
// Throws std::system_error when the interfaces cannot be read.
std::vector<std::string> LocalInterfaceAddresses();

}  // namespace courlane
