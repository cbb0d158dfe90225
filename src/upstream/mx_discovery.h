// Automatic MX discovery: the mail exchanger of the domain of the machine's
// first public IPv4 address.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace courlane {

// The last successful discovery; read and written only under the caller's RouteLock.
struct TMxCache {
    std::string LocalAddress;  // the local address the exchanger was found for
    std::string MxHost;        // the exchanger found for it
};

// What discovery asks of the machine and the network.
struct TMxDiscovery {
    // The machine's IPv4 addresses, dotted, in the resolver's order; throws on failure.
    std::function<std::vector<std::string>()> localAddressList;
    // Reverse lookup of one address; throws on failure, "" when it has no name.
    std::function<std::string(const std::string& address)> lookupHostName;
    // The MX exchange of one domain, or "".
    std::function<std::string(const std::string& domain)> mailResolver;
};

// The mail exchanger for the first address not starting "192.168." or "127.0.0.1",
// from the cache when that address is cached, else from its reverse name's parent
// domains, shortest first. Empty on any failure; never throws.
std::string GetResolveIP(TMxCache& cache, std::recursive_mutex& routeLock,
                         const TMxDiscovery& deps);

}  // namespace courlane
