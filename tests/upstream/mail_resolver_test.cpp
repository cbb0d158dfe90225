#include "mail_resolver.h"

#include <gtest/gtest.h>

#include <future>

namespace courlane {
namespace {

// A name server on loopback that takes queries and never answers.
struct TSilentServer {
    TSocketHandle fd = kInvalidSocket;
    uint16_t port = 0;

    TSilentServer() {
        EXPECT_TRUE(SocketStartup());
        fd = SocketOpen(SOCK_DGRAM);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    ~TSilentServer() { SocketClose(fd); }
    // Whether a query has arrived; waits up to 10 s for one when asked to.
    bool Received(bool wait) {
        pollfd p{fd, POLLIN, 0};
        if (SocketPoll(&p, 1, wait ? 10000 : 0) != 1)
            return false;
        char buffer[512];
        return recv(fd, buffer, sizeof buffer, 0) > 0;
    }
};

TEST(MailResolver, WakeUpEndsTheWaitAndStopsLaterQueries) {
    TSilentServer server;
    TSocketHandle wake[2];
    ASSERT_TRUE(WakeChannelOpen(wake));
    const TDnsServer to{"127.0.0.1", server.port};
    // Ten minutes of waiting, ended by the wake-up as soon as the query is out.
    auto query = std::async(std::launch::async,
                            [&] { return MailResolver("example.test", to, 600000, wake[0]); });
    ASSERT_TRUE(server.Received(true));
    WakeSignal(wake[1]);
    EXPECT_EQ(query.get(), "");

    // The wake-up stays readable: a later query sends nothing at all.
    EXPECT_EQ(MailResolver("example.test", to, 600000, wake[0]), "");
    EXPECT_FALSE(server.Received(false));
    SocketClose(wake[0]);
    SocketClose(wake[1]);
}

}  // namespace
}  // namespace courlane
