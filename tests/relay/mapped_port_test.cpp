#include "mapped_port.h"

#include <gtest/gtest.h>

#include <atomic>

#include "test_support.h"

namespace courlane {
namespace {

using test::RawConnect;
using test::RawListener;
using test::RecvN;
using test::RecvToEof;
using test::SendAll;
using test::WaitFor;

// A relay on 127.0.0.1 to a fixed upstream, counting its events.
struct Relay {
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::unique_ptr<TTcpMappedPort> relay = std::make_unique<TTcpMappedPort>();
    Relay(const std::string& host, int port) {
        relay->BoundIP = "127.0.0.1";
        relay->OnCreateThread = [this, host, port](TTcpServer*, TTcpServerThread*&) {
            relay->MappedHost = host;
            relay->MappedPort = port;
        };
        relay->OnConnect = [this](TTcpServerThread*) { ++connects; };
        relay->OnDisconnect = [this](TTcpServerThread*) { ++disconnects; };
        relay->SetActive(true);
    }
    int Port() const { return test::LocalPort(relay->SocketHandle()); }
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return s;
}

TEST(MappedPort, RelaysBothWaysUnchanged) {
    RawListener upstream;
    Relay r("LocalHost", upstream.port);
    int client = RawConnect(r.Port());
    int server = upstream.Accept();
    ASSERT_GE(server, 0);
    SendAll(server, "220 ready\r\n");
    EXPECT_EQ(RecvN(client, 11), "220 ready\r\n");
    std::string block = Pattern(20000);
    SendAll(client, block);
    EXPECT_EQ(RecvN(server, block.size()), block);
    std::string reply = Pattern(70001);
    SendAll(server, reply);
    EXPECT_EQ(RecvN(client, reply.size()), reply);
    ::close(client);
    // The client's close reaches the upstream at once.
    bool closed = false;
    EXPECT_EQ(RecvToEof(server, &closed), "");
    EXPECT_TRUE(closed);
    ::close(server);
    EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; }));
    EXPECT_EQ(r.connects, 1);
}

TEST(MappedPort, UpstreamCloseForwardsItsLastBytesThenClosesClient) {
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    int client = RawConnect(r.Port());
    int server = upstream.Accept();
    SendAll(client, "QUIT\r\n");
    EXPECT_EQ(RecvN(server, 6), "QUIT\r\n");
    SendAll(server, "221 2.0.0 Bye\r\n");
    ::close(server);
    bool closed = false;
    EXPECT_EQ(RecvToEof(client, &closed), "221 2.0.0 Bye\r\n");
    EXPECT_TRUE(closed);
    ::close(client);
}

TEST(MappedPort, UnreachableUpstreamClosesClientWithoutAByte) {
    int port;
    {
        RawListener gone;
        port = gone.port;
    }
    for (auto [host, p] :
         {std::pair<std::string, int>{"127.0.0.1", port}, {"", 0}, {"no-such-host.invalid", 25}}) {
        Relay r(host, p);
        int client = RawConnect(r.Port());
        bool closed = false;
        EXPECT_EQ(RecvToEof(client, &closed), "") << host;
        EXPECT_TRUE(closed) << host;
        ::close(client);
        EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; })) << host;
        EXPECT_EQ(r.connects, 1) << host;
    }
}

TEST(MappedPort, EachClientGoesToTheUpstreamChosenAtAccept) {
    RawListener first, second;
    Relay r("127.0.0.1", 0);
    int next = 0;
    r.relay->OnCreateThread = [&](TTcpServer*, TTcpServerThread*&) {
        r.relay->MappedHost = "127.0.0.1";
        r.relay->MappedPort = (next++ % 2 == 0) ? first.port : second.port;
    };
    int a = RawConnect(r.Port());
    int b = RawConnect(r.Port());
    int sa = first.Accept();
    int sb = second.Accept();
    SendAll(sa, "A");
    SendAll(sb, "B");
    EXPECT_EQ(RecvN(a, 1), "A");
    EXPECT_EQ(RecvN(b, 1), "B");
    for (int fd : {a, b, sa, sb}) {
        ::close(fd);
    }
}

TEST(MappedPort, DeactivationKeepsRelaysAndDestructionClosesBothSides) {
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    int clients[2], servers[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = RawConnect(r.Port());
        servers[i] = upstream.Accept();
    }
    r.relay->SetActive(false);
    for (int i = 0; i < 2; ++i) {
        SendAll(clients[i], "DATA\r\n");
        EXPECT_EQ(RecvN(servers[i], 6), "DATA\r\n");
    }
    r.relay.reset();
    EXPECT_EQ(r.disconnects, 2);
    for (int i = 0; i < 2; ++i) {
        bool closed = false;
        RecvToEof(clients[i], &closed);
        EXPECT_TRUE(closed);
        RecvToEof(servers[i], &closed);
        EXPECT_TRUE(closed);
        ::close(clients[i]);
        ::close(servers[i]);
    }
}

TEST(MappedPort, DestructionEndsARelayStillConnectingUpstream) {
    // A listener that never accepts, with its queue full: further connects hang.
    RawListener stuck(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(stuck.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    Relay r("127.0.0.1", stuck.port);
    int client = RawConnect(r.Port());
    ASSERT_TRUE(WaitFor([&] { return r.connects == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.relay.reset();
    EXPECT_EQ(r.disconnects, 1);
    bool closed = false;
    RecvToEof(client, &closed);
    EXPECT_TRUE(closed);
    ::close(client);
    for (int fd : fillers) {
        ::close(fd);
    }
}

TEST(MappedPort, ResetByClientEndsOnlyItsOwnRelay) {
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    int keep = RawConnect(r.Port());
    int keepServer = upstream.Accept();
    int reset = RawConnect(r.Port());
    int resetServer = upstream.Accept();
    SendAll(reset, "MAIL FROM:<a@b>\r\n");
    EXPECT_EQ(RecvN(resetServer, 17).size(), 17u);
    linger l{1, 0};
    setsockopt(reset, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(reset);
    bool closed = false;
    RecvToEof(resetServer, &closed);
    EXPECT_TRUE(closed);
    SendAll(keep, "NOOP\r\n");
    EXPECT_EQ(RecvN(keepServer, 6), "NOOP\r\n");
    SendAll(keepServer, "250 OK\r\n");
    EXPECT_EQ(RecvN(keep, 8), "250 OK\r\n");
    for (int fd : {keep, keepServer, resetServer}) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace courlane
