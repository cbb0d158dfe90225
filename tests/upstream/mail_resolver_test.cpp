#include "mail_resolver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "dns_reply.h"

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

// A name server on loopback that answers the next MX query with the exchange given.
struct TAnsweringServer : TSilentServer {
    // Replies to one query: its id and question, and one MX record for exchange.
    bool AnswerOne(const std::string& exchange) {
        pollfd p{fd, POLLIN, 0};
        if (SocketPoll(&p, 1, 10000) != 1)
            return false;
        uint8_t query[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const int n = recvfrom(fd, reinterpret_cast<char*>(query), sizeof query, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 12)
            return false;
        // The query's id and question, then one MX record for exchange.
        const uint16_t id = static_cast<uint16_t>(query[0] << 8 | query[1]);
        const size_t exchangeLength = test::TReply(0, 0, 0, 0).Name(exchange).b.size() - 12;
        const std::vector<uint8_t> reply = test::TReply(id, 0x8180, 1, 1)
                                               .Raw(std::vector<uint8_t>(query + 12, query + n))
                                               .Pointer(12)
                                               .Rr(15, static_cast<uint16_t>(2 + exchangeLength))
                                               .U16(10)
                                               .Name(exchange)
                                               .b;
        return sendto(fd, reinterpret_cast<const char*>(reply.data()),
                      static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from),
                      fromLen) == static_cast<int>(reply.size());
    }
};

// Sends one datagram to 127.0.0.1:port from a socket of its own, as any other process could.
void SendStray(uint16_t port) {
    const TSocketHandle stray = SocketOpen(SOCK_DGRAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    EXPECT_EQ(sendto(stray, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    SocketClose(stray);
}

// The port of a wake-up channel's reading end when it is a socket (Windows), else 0 (a pipe).
uint16_t WakePort(TSocketHandle readEnd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(readEnd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

TEST(MailResolver, WakeUpEndsTheWaitOnceAndIsTakenWithIt) {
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
    // The wake-up was emptied by the query it ended: the next one asks again. (Whoever woke it
    // keeps its own record of why: the discovery's interrupted flag.)
    query = std::async(std::launch::async,
                       [&] { return MailResolver("example.test", to, 600000, wake[0]); });
    ASSERT_TRUE(server.Received(true));
    WakeSignal(wake[1]);
    EXPECT_EQ(query.get(), "");
    SocketClose(wake[0]);
    SocketClose(wake[1]);
}

TEST(MailResolver, StrayDatagramsToTheWakeUpChannelChangeNothing) {
    TAnsweringServer server;
    TSocketHandle wake[2];
    ASSERT_TRUE(WakeChannelOpen(wake));
    // Another process's datagrams, to the reading end's port where it has one.
    if (const uint16_t port = WakePort(wake[0]); port != 0) {
        for (int i = 0; i < 3; ++i)
            SendStray(port);
    }
    const TDnsServer to{"127.0.0.1", server.port};
    for (int round = 0; round < 2; ++round) {
        auto query = std::async(std::launch::async,
                                [&] { return MailResolver("example.test", to, 10000, wake[0]); });
        ASSERT_TRUE(server.AnswerOne("mx.example.test"));
        EXPECT_EQ(query.get(), "mx.example.test") << round;
    }
    SocketClose(wake[0]);
    SocketClose(wake[1]);
}

}  // namespace
}  // namespace courlane
