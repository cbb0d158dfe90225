// Automatic MX discovery: the mail exchanger of the domain of the machine's
// first public IPv4 address.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "socket_sys.h"

namespace courlane {

// The last successful discovery.
struct TMxCache {
    std::string LocalAddress;          // the local address the exchanger was found for
    std::string MxHost;                // the exchanger found for it (the first of MxHosts)
    std::vector<std::string> MxHosts;  // every exchanger found for it, in the order to try
};

// What discovery asks of the machine and the network.
struct TMxDiscovery {
    // The machine's IPv4 addresses, dotted, in the interfaces' order; throws on failure.
    std::function<std::vector<std::string>()> localAddressList;
    // Reverse lookup of one address; throws on failure, "" when it has no name; gives up at
    // once when wakeFd becomes readable.
    std::function<std::string(const std::string& address, TSocketHandle wakeFd)> lookupHostName;
    // The MX exchanges of one domain in the order to try them (MailExchangers), or none; gives
    // up at once when wakeFd becomes readable.
    std::function<std::vector<std::string>(const std::string& domain, TSocketHandle wakeFd)>
        mailResolver;
};

// The first address discovery may use: not starting "192.168." or "127.0.0.1"; "" when the
// machine has none, and automatic mode then cannot find an exchanger.
std::string PickDiscoveryAddress(const std::vector<std::string>& addresses);

// Discovery shared by every accepted connection. It keeps the last success (the cache), the
// last failure for a short while, and a wake-up that ends a lookup at shutdown, so that a
// silent DNS server costs one wait in all rather than one per client.
//
//     TMxResolver resolver(deps);
//     std::string mx = resolver.GetResolveIP();  // any thread; "" means refuse
//     resolver.Interrupt();                      // shutdown: the waiting caller returns now
class TMxResolver {
public:
    using Clock = std::chrono::steady_clock;
    // How long a failed discovery is remembered while the machine's addresses stay the same.
    static constexpr std::chrono::seconds FailureMemory{15};

    explicit TMxResolver(TMxDiscovery deps, Clock::duration failureMemory = FailureMemory,
                         std::function<Clock::time_point()> now = &Clock::now);
    ~TMxResolver();
    TMxResolver(const TMxResolver&) = delete;
    TMxResolver& operator=(const TMxResolver&) = delete;

    // The exchanger for the first address not starting "192.168." or "127.0.0.1": the cached
    // one for that address, "" while a failure for the same address list is remembered, else
    // from its reverse name's parent domains, shortest first. One discovery runs at a time; a
    // caller that arrives meanwhile waits for it and takes its outcome. Never throws.
    std::string GetResolveIP();
    // The same, with every exchanger found, in the order to try them; none means refuse.
    std::vector<std::string> GetExchangers();
    // Ends a running discovery at once; later ones give "" without network traffic.
    void Interrupt();
    // The last successful discovery.
    TMxCache Cache() const;
    // What GetResolveIP would give now, without a discovery: the exchanger known for the
    // machine's address (failing cleared); "" with failing set while it would refuse (no
    // address to use, a failure remembered); "" with failing cleared when a discovery would
    // have to run.
    std::string Peek(bool& failing) const;

private:
    // Reverse lookup and queries for the picked address; runs without the lock.
    std::vector<std::string> Discover(const std::string& picked);

    TMxDiscovery deps_;                       // the machine and the network
    Clock::duration failureMemory_;           // how long a failure is remembered
    std::function<Clock::time_point()> now_;  // the clock
    // Wake-up channel; its reading end is readable after Interrupt.
    TSocketHandle wake_[2] = {kInvalidSocket, kInvalidSocket};
    std::atomic<bool> interrupted_{false};      // Interrupt has run
    mutable std::mutex lock_;                   // guards the members below
    std::condition_variable finished_;          // a discovery ended, or Interrupt ran
    bool running_ = false;                      // a discovery is under way
    TMxCache cache_;                            // last success
    std::vector<std::string> failedAddresses_;  // address list of the remembered failure
    Clock::time_point failedUntil_{};           // end of the remembered failure
};

}  // namespace courlane
