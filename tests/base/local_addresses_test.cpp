/*
 * Tests the Unix address listing. UpInterfaceAddresses walks a linked list shaped like the one
 * getifaddrs returns and keeps, in list order, the dotted IPv4 text of each entry flagged up.
 * LocalInterfaceAddresses asks the real machine. TInterfaceList builds that list in memory so the
 * walk can be tested without the system.
 */
#include "local_addresses.h"
#include "local_addresses_unix.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace courlane {
namespace {

// A list of interface entries as getifaddrs links them.
class TInterfaceList {
public:
    TInterfaceList& V4(const char* dotted, unsigned flags) {
        // The entry points at this sockaddr inside v4_, so the list must outlive any use of
        // Head().
        sockaddr_in& a = v4_.emplace_back();
        a.sin_family = AF_INET;
        inet_pton(AF_INET, dotted, &a.sin_addr);
        return Add(reinterpret_cast<sockaddr*>(&a), flags);
    }
    TInterfaceList& V6(const char* text, unsigned flags) {
        sockaddr_in6& a = v6_.emplace_back();
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return Add(reinterpret_cast<sockaddr*>(&a), flags);
    }
    TInterfaceList& NoAddress(unsigned flags) { return Add(nullptr, flags); }
    const ifaddrs* Head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    // Links the previous entry to the new one. The new entry's ifa_next stays null because
    // emplace_back() value-initialises it, and that null ends the list.
    TInterfaceList& Add(sockaddr* addr, unsigned flags) {
        ifaddrs& e = entries_.emplace_back();
        e.ifa_addr = addr;
        e.ifa_flags = flags;
        if (entries_.size() > 1)
            entries_[entries_.size() - 2].ifa_next = &e;
        return *this;
    }
    std::deque<ifaddrs> entries_;  // deques keep the addresses of their elements
    std::deque<sockaddr_in> v4_;
    std::deque<sockaddr_in6> v6_;
};

TEST(LocalAddresses, IPv4OfUpInterfacesInListOrder) {
    TInterfaceList list;
    // Entries left out: the one with no address, the one with flags 0, and the IPv6 one.
    // IFF_LOOPBACK or IFF_RUNNING next to IFF_UP does not change the outcome.
    list.V4("127.0.0.1", IFF_UP | IFF_LOOPBACK)
        .NoAddress(IFF_UP)  // a link without an address
        .V4("10.9.8.7", 0)  // down
        .V6("2001:db8::1", IFF_UP)
        .V4("198.51.100.7", IFF_UP)
        .V4("192.168.1.2", IFF_UP | IFF_RUNNING);
    EXPECT_EQ(UpInterfaceAddresses(list.Head()),
              (std::vector<std::string>{"127.0.0.1", "198.51.100.7", "192.168.1.2"}));
    // A null head, meaning an empty list, gives an empty result.
    EXPECT_TRUE(UpInterfaceAddresses(nullptr).empty());
}

TEST(LocalAddresses, MachineListHoldsLoopbackWhenItIsUp) {
    // Test runs have loopback up, in the machine's namespace and in the tests' own.
    const std::vector<std::string> got = LocalInterfaceAddresses();
    EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1"), got.end());
}

}  // namespace
}  // namespace courlane
