// winsock2.h comes before the headers that build on it.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <string>
#include <system_error>
#include <vector>

#include "local_addresses.h"
#include "local_addresses_win32.h"

namespace courlane {

// Fills buffer with the adapter list, growing it to the size each call reports.
unsigned long ReadAdapters(unsigned long family, unsigned long flags,
                           std::vector<unsigned char>& buffer) {
    // The list's size is only known by asking; it may grow between two calls.
    buffer.resize(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On ERROR_BUFFER_OVERFLOW the call writes the needed size into size. Up to five attempts
    // cover a list that keeps growing; the last result is returned, and it may still be an
    // overflow.
    for (int attempt = 0; attempt < 5 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(family, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    return rc;
}

// Walks the IPv4 unicast addresses of up adapters and formats each one as dotted text.
std::vector<std::string> LocalInterfaceAddresses() {
    std::vector<unsigned char> buffer;
    const ULONG rc = ReadAdapters(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        buffer);
    std::vector<std::string> addresses;
    // No adapters gives an empty list, not an error; any other failure throws with the system
    // code.
    if (rc == ERROR_NO_DATA)
        return addresses;
    if (rc != NO_ERROR)
        throw std::system_error(static_cast<int>(rc), std::system_category(),
                                "GetAdaptersAddresses");
    // The adapter chain is walked inside buffer, so buffer must stay alive for the whole walk.
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp)
            continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* a = adapter->FirstUnicastAddress; a != nullptr;
             a = a->Next) {
            const sockaddr* sa = a->Address.lpSockaddr;
            if (sa == nullptr || sa->sa_family != AF_INET)
                continue;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
            const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
            addresses.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                std::to_string(b[2]) + "." + std::to_string(b[3]));
        }
    }
    return addresses;
}

}  // namespace courlane
