#include "socket_sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "random_sys.h"

namespace courlane {
namespace {

struct SocketSys : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(SocketStartup()); }
};

// True when the handle is readable within ms.
bool Readable(TSocketHandle handle, int ms) {
    pollfd p{handle, POLLIN, 0};
    return SocketPoll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST_F(SocketSys, WakeChannelBecomesReadableOnlyOnceSignalled) {
    TSocketHandle ends[2];
    ASSERT_TRUE(WakeChannelOpen(ends));
    EXPECT_FALSE(Readable(ends[0], 0));
    // Signalled from another thread while this one waits without limit.
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WakeSignal(ends[1]);
    });
    EXPECT_TRUE(Readable(ends[0], -1));
    signaller.join();
    EXPECT_TRUE(Readable(ends[0], 0));  // it stays readable until emptied
    WakeDrain(ends[0]);
    EXPECT_FALSE(Readable(ends[0], 0));
    WakeSignal(ends[1]);  // and wakes again
    EXPECT_TRUE(Readable(ends[0], 0));
    WakeDrain(ends[0]);

    // Where the reading end is a socket (Windows), another one's datagrams never reach it.
    sockaddr_in reading{};
    socklen_t length = sizeof reading;
    if (getsockname(ends[0], reinterpret_cast<sockaddr*>(&reading), &length) == 0) {
        const TSocketHandle stranger = SocketOpen(SOCK_DGRAM);
        ASSERT_NE(stranger, kInvalidSocket);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(
                sendto(stranger, "x", 1, 0, reinterpret_cast<sockaddr*>(&reading), sizeof reading),
                1);
        }
        EXPECT_FALSE(Readable(ends[0], 200));
        SocketClose(stranger);
    }
    EXPECT_EQ(SocketClose(ends[0]), 0);
    EXPECT_EQ(SocketClose(ends[1]), 0);
}

TEST_F(SocketSys, ParseIPv4ReadsWhatInetAddrReads) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t host;  // in host order
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"10.1.2.3", true, 0x0A010203},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"0.0.0.0", true, 0},
        {"127.1", true, 0x7F000001},
        {"mail.example.net", false, 0},
        {"1.2.3.256", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        in_addr a{};
        EXPECT_EQ(ParseIPv4(c.text, a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ntohl(a.s_addr), c.host) << c.text;
        }
    }
}

TEST_F(SocketSys, FailedCallsGiveWindowsSocketsNumbers) {
    // A connect to a loopback port where nothing listens is refused.
    TSocketHandle probe = SocketOpen(SOCK_STREAM);
    ASSERT_NE(probe, kInvalidSocket);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length), 0);
    SocketClose(probe);  // the port is free again and nobody listens on it
    TSocketHandle s = SocketOpen(SOCK_STREAM);
    ASSERT_NE(s, kInvalidSocket);
    EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(SocketLastError(), 10061);
    SocketClose(s);

    // A non-blocking receive with nothing to read would block.
    TSocketHandle quiet = SocketOpen(SOCK_DGRAM | kSocketNonBlock);
    ASSERT_NE(quiet, kInvalidSocket);
    a.sin_port = 0;
    ASSERT_EQ(::bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    char byte;
    EXPECT_LT(::recv(quiet, &byte, 1, 0), 0);
    EXPECT_EQ(SocketLastError(), kSockWouldBlock);
    SocketClose(quiet);
}

TEST(SystemRandom, GivesBytesThatDifferBetweenCalls) {
    // 64 bytes left all zero, or equal twice, would be a broken source (odds 2^-512).
    unsigned char first[64] = {};
    unsigned char second[64] = {};
    ASSERT_TRUE(SystemRandom(first, sizeof first));
    ASSERT_TRUE(SystemRandom(second, sizeof second));
    const unsigned char zero[64] = {};
    EXPECT_NE(std::memcmp(first, zero, sizeof first), 0);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    EXPECT_TRUE(SystemRandom(first, 0));
}

}  // namespace
}  // namespace courlane
