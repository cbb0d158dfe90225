// What only POSIX sockets promise of the connection layer.
#include <gtest/gtest.h>

#include <thread>

#include "tcp_pair.h"

namespace courlane {
namespace {

TEST(TcpSocket, WakeBlockedKeepsTheDescriptorUntilItsOwnerClosesIt) {
    test::Pair p;
    std::thread waiter([&] { p.client.WaitReadable(-1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.client.WakeBlocked();
    waiter.join();
    // The descriptor stays held, so its number cannot pass to another socket meanwhile.
    EXPECT_TRUE(p.client.IsConnected());
    EXPECT_EQ(p.client.ReadAvailable(), "");
    EXPECT_FALSE(p.client.IsConnected());
}

}  // namespace
}  // namespace courlane
