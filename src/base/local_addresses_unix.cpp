/*
 * Lists the IPv4 addresses of up interfaces from getifaddrs. Filtering is split into
 * UpInterfaceAddresses so that it can be given a list built by hand. LocalInterfaceAddresses reads
 * the list and throws when the read fails.
 */
#include "local_addresses_unix.h"
#include "local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <system_error>

namespace courlane {

std::vector<std::string> UpInterfaceAddresses(const ifaddrs* list) {
    std::vector<std::string> addresses;
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        // Entries with no address, of another family, or whose interface is down are skipped.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET ||
            (p->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN];
        const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr)
            addresses.emplace_back(text);
    }
    return addresses;
}

std::vector<std::string> LocalInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    // The guard frees the list both on return and when filtering throws.
    struct TFree {
        ifaddrs* list;
        ~TFree() { freeifaddrs(list); }
    } release{list};
    return UpInterfaceAddresses(list);
}

}  // namespace courlane
