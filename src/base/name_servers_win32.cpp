// winsock2.h comes before the headers that build on it.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "local_addresses_win32.h"
#include "name_servers.h"

namespace courlane {

// Collects DNS server addresses by walking the adapter list that ReadAdapters fills, and each
// adapter's chain of servers.
std::vector<std::string> SystemNameServers() {
    std::vector<unsigned char> buffer;
    // AF_UNSPEC asks for servers of both families. Unicast, anycast and multicast entries are
    // skipped, since only the server lists are read.
    const ULONG rc = ReadAdapters(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_UNICAST, buffer);
    std::vector<std::string> servers;
    // Any failure, ERROR_NO_DATA included, gives an empty list instead of an error.
    if (rc != NO_ERROR)
        return servers;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        // Servers of adapters that are not up are left out.
        if (adapter->OperStatus != IfOperStatusUp)
            continue;
        for (const IP_ADAPTER_DNS_SERVER_ADDRESS* a = adapter->FirstDnsServerAddress; a != nullptr;
             a = a->Next) {
            const sockaddr* sa = a->Address.lpSockaddr;
            if (sa == nullptr || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6))
                continue;
            // The buffer is zero-filled and sized for the longer IPv6 text, so either family fits.
            char text[INET6_ADDRSTRLEN] = {};
            // Only the address bytes are formatted, so an IPv6 scope id never appears in the text.
            const void* raw =
                sa->sa_family == AF_INET
                    ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
            if (inet_ntop(sa->sa_family, raw, text, sizeof text) == nullptr)
                continue;
            // A site-local stand-in that Windows lists when no server is set answers nothing.
            const std::string address(text);
            if (address.rfind("fec0:0:0:ffff::", 0) == 0)
                continue;
            // A server that several adapters list is kept once, at its first place.
            if (std::find(servers.begin(), servers.end(), address) == servers.end())
                servers.push_back(address);
        }
    }
    return servers;
}

}  // namespace courlane
