/*
 * On the real Windows machine, every listed address must be dotted IPv4 text, and loopback must be
 * among them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "local_addresses.h"
#include "text_util.h"

namespace courlane {
namespace {

TEST(LocalAddresses, AdaptersThatAreUpGiveDottedIPv4WithLoopback) {
    const std::vector<std::string> got = LocalInterfaceAddresses();
    ASSERT_FALSE(got.empty());
    for (const std::string& address : got)
        EXPECT_TRUE(IsDottedIPv4(address)) << address;
    EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1"), got.end());
}

}  // namespace
}  // namespace courlane
