// The name servers that the machine itself uses, as its system names them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace courlane {

// The addresses of the system's name servers, in its order, each once: on Linux the
// "nameserver" lines of /etc/resolv.conf (a local stub such as 127.0.0.53 included), on
// Windows the DNS servers of the adapters that are up (GetAdaptersAddresses). Empty when
// there are none or they cannot be read.
std::vector<std::string> SystemNameServers();

// The addresses of a resolv.conf text's "nameserver" lines, in order, each once: the first
// word after the keyword, an IPv6 zone ("%eth0") kept; comments ("#" or ";") and other
// lines are passed over.
std::vector<std::string> ResolvConfNameServers(std::string_view text);

}  // namespace courlane
