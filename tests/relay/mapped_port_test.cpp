/*
 * Tests the port-mapping relay by playing client and upstream server with raw sockets. It checks
 * that data crosses both ways byte for byte, that end of stream and resets are passed on, and that
 * half-open relays end after an idle bound. It also covers connect failures reported through
 * OnUpstreamFailed, fallback servers reported through OnUpstreamServed, self-loop checks with
 * LeadsToEndpoint, and teardown on deactivation and destruction. The Relay helper sets MappedHost
 * and MappedPort inside OnCreateThread, so each client goes to the upstream set at its own accept.
 * Several tests replace that handler to vary the upstream from one client to the next.
 */
#include "mapped_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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
    // These are atomics because OnConnect and OnDisconnect run on relay threads while the test
    // reads the counts.
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    // It is held by unique_ptr so a test can destroy the relay mid-test with reset() and check
    // what destruction does to open connections.
    std::unique_ptr<TTcpMappedPort> relay = std::make_unique<TTcpMappedPort>();
    Relay(const std::string& host, int port) {
        relay->BoundIP = "127.0.0.1";
        // The lambda captures host and port by value and writes them into the relay on every
        // accept, so the relay connects to whatever they hold at that moment.
        relay->OnCreateThread = [this, host, port](TTcpServer*, TTcpServerThread*&) {
            relay->MappedHost = host;
            relay->MappedPort = port;
        };
        relay->OnConnect = [this](TTcpServerThread*) { ++connects; };
        relay->OnDisconnect = [this](TTcpServerThread*) { ++disconnects; };
        // The relay is activated in the constructor, so Port() can be used as soon as a Relay
        // exists.
        relay->SetActive(true);
    }
    // Reads the port from the bound socket itself, which is the number clients must connect to.
    int Port() const { return test::LocalPort(relay->SocketHandle()); }
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The i/251 term stops the bytes from repeating every 256: i=0 gives 0 and i=256 gives
        // (33536+1)&0xff=1. Other values are i=1 giving 131 and i=2 giving 262&0xff=6. Because the
        // data does not repeat, a dropped, doubled or reordered chunk fails the comparison.
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return s;
}

TEST(MappedPort, RelaysBothWaysUnchanged) {
    RawListener upstream;
    // The relay is given a host name rather than an address, so the upstream is reached through
    // name resolution.
    Relay r("LocalHost", upstream.port);
    TSocketHandle client = RawConnect(r.Port());
    TSocketHandle server = upstream.Accept();
    ASSERT_GE(server, 0);
    SendAll(server, "220 ready\r\n");
    EXPECT_EQ(RecvN(client, 11), "220 ready\r\n");
    // Blocks of 20000 and 70001 bytes are used, one each way, to check that bytes split across
    // many reads arrive whole and in order.
    std::string block = Pattern(20000);
    SendAll(client, block);
    EXPECT_EQ(RecvN(server, block.size()), block);
    std::string reply = Pattern(70001);
    SendAll(server, reply);
    EXPECT_EQ(RecvN(client, reply.size()), reply);
    SocketClose(client);
    // The client's close reaches the upstream at once.
    bool closed = false;
    // An empty string with closed set means the upstream saw end of stream right after the
    // client's close, with no stray bytes.
    EXPECT_EQ(RecvToEof(server, &closed), "");
    EXPECT_TRUE(closed);
    SocketClose(server);
    // The relay thread ends on its own time, so the disconnect is waited for rather than checked
    // at once.
    EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; }));
    EXPECT_EQ(r.connects, 1);
}

// Sends everything, then reads n bytes.
std::string SendThenReceive(TSocketHandle fd, const std::string& data, size_t n) {
    // Writes everything before reading anything. With blocks larger than the socket buffers, this
    // completes only if the relay keeps draining this side.
    SendAll(fd, data);
    return RecvN(fd, n);
}

// Sends everything from a second thread while reading n bytes.
std::string SendWhileReceiving(TSocketHandle fd, const std::string& data, size_t n) {
    // The writer captures fd and data by reference, and the join before returning keeps them alive
    // for it.
    std::thread writer([&] { SendAll(fd, data); });
    std::string got = RecvN(fd, n);
    writer.join();
    return got;
}

TEST(MappedPort, NeitherDirectionWaitsForTheOther) {
    // One side writes all of its block before reading; the other reads while it writes. A
    // relay that stopped reading one way while a write the other way waited would hold both.
    const std::string fromClient = Pattern(24 << 20);
    // The same pattern shifted by one byte, so the two directions carry different data and a relay
    // that crossed them would fail.
    const std::string fromUpstream = Pattern((24 << 20) + 1).substr(1);
    // Both pairings are run: once the upstream writes first while the client reads as it writes,
    // and once the other way round.
    for (bool upstreamFirst : {true, false}) {
        RawListener upstream;
        Relay r("127.0.0.1", upstream.port);
        TSocketHandle client = RawConnect(r.Port());
        TSocketHandle server = upstream.Accept();
        for (TSocketHandle fd : {client, server}) {
            test::SetSendLimit(fd, 10);  // a stalled relay fails the test instead of hanging it
        }
        std::string atUpstream;
        // The server side runs on its own thread because the client side blocks the main thread.
        std::thread serverSide([&] {
            atUpstream = upstreamFirst
                             ? SendThenReceive(server, fromUpstream, fromClient.size())
                             : SendWhileReceiving(server, fromUpstream, fromClient.size());
        });
        std::string atClient = upstreamFirst
                                   ? SendWhileReceiving(client, fromClient, fromUpstream.size())
                                   : SendThenReceive(client, fromClient, fromUpstream.size());
        serverSide.join();
        // The test compares with EXPECT_TRUE so a failure prints the sizes instead of two 24 MiB
        // strings.
        EXPECT_TRUE(atClient == fromUpstream) << upstreamFirst << " " << atClient.size();
        EXPECT_TRUE(atUpstream == fromClient) << upstreamFirst << " " << atUpstream.size();
        SocketClose(client);
        SocketClose(server);
    }
}

TEST(MappedPort, UpstreamCloseForwardsItsLastBytesThenClosesClient) {
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    TSocketHandle client = RawConnect(r.Port());
    TSocketHandle server = upstream.Accept();
    SendAll(client, "QUIT\r\n");
    EXPECT_EQ(RecvN(server, 6), "QUIT\r\n");
    SendAll(server, "221 2.0.0 Bye\r\n");
    // The upstream closes right after its reply. The client must still get those bytes before it
    // sees end of stream.
    SocketClose(server);
    bool closed = false;
    EXPECT_EQ(RecvToEof(client, &closed), "221 2.0.0 Bye\r\n");
    EXPECT_TRUE(closed);
    SocketClose(client);
}

TEST(MappedPort, EndOfStreamIsPassedOnAndTheOtherDirectionFlowsToItsEnd) {
    // Whichever side ends its stream first, the other side reads that end, and what it sends
    // afterwards still arrives; the relay ends once both have ended.
    for (bool clientFirst : {true, false}) {
        RawListener upstream;
        Relay r("127.0.0.1", upstream.port);
        TSocketHandle client = RawConnect(r.Port());
        TSocketHandle server = upstream.Accept();
        // first ends its stream and second answers after reading that end; clientFirst picks which
        // socket plays which role.
        const TSocketHandle first = clientFirst ? client : server;
        const TSocketHandle second = clientFirst ? server : client;
        SendAll(first, "QUIT\r\n");
        // ShutWrite ends only the sending direction, so first can still read what comes later.
        test::ShutWrite(first);
        bool closed = false;
        EXPECT_EQ(RecvToEof(second, &closed), "QUIT\r\n") << clientFirst;
        EXPECT_TRUE(closed) << clientFirst;
        const std::string late = Pattern(100000);  // beyond one receive, through the pipe too
        SendAll(second, late);
        test::ShutWrite(second);
        closed = false;
        // first gets all of late and then end of stream, so the relay passed second's shutdown on
        // as well.
        EXPECT_TRUE(RecvToEof(first, &closed) == late) << clientFirst;
        EXPECT_TRUE(closed) << clientFirst;
        // The single disconnect comes only after both directions have ended.
        EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; })) << clientFirst;
        SocketClose(client);
        SocketClose(server);
    }
}

TEST(MappedPort, HalfOpenRelayEndsWhenTheOtherSideIsSilentForTheBound) {
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    // Once the client has ended its stream, 300 ms of silence from the upstream is enough to end
    // the relay. The client therefore gets the reply and then a close, even though the upstream
    // never closes.
    r.relay->HalfOpenIdleMs = 300;
    TSocketHandle client = RawConnect(r.Port());
    TSocketHandle server = upstream.Accept();
    SendAll(client, "QUIT\r\n");
    test::ShutWrite(client);
    EXPECT_EQ(RecvN(server, 6), "QUIT\r\n");
    SendAll(server, "221 Bye\r\n");  // then neither more nor a close
    bool closed = false;
    EXPECT_EQ(RecvToEof(client, &closed), "221 Bye\r\n");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; }));
    SocketClose(client);
    SocketClose(server);
}

TEST(MappedPort, ResetOfTheSideThatEndedItsStreamEndsTheRelay) {
    // The side read no more shows its reset only in poll: the relay must not wait on for the
    // silence bound (ten minutes here) nor turn round on it.
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    TSocketHandle client = RawConnect(r.Port());
    TSocketHandle server = upstream.Accept();
    SendAll(client, "DATA\r\n");
    test::ShutWrite(client);
    bool closed = false;
    EXPECT_EQ(RecvToEof(server, &closed), "DATA\r\n");
    // The client had already ended its stream. Its reset must still end the relay promptly, as the
    // existing comment explains.
    test::ResetOnClose(client);
    SocketClose(client);
    EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; }));
    SocketClose(server);
}

TEST(MappedPort, ClientThatHalfClosesWhileTheUpstreamConnectWaitsGetsTheReplies) {
    // A pipelining client may send its whole session and end its stream before the upstream
    // has answered the connect: it waits for the replies, it has not gone.
    test::HungListener slow;  // full: the relay's connect waits for a retransmitted SYN
    Relay r("127.0.0.1", slow.port);
    TSocketHandle client = RawConnect(r.Port());
    // The connect event is waited for so the relay is already inside its upstream connect when the
    // client sends and half-closes.
    ASSERT_TRUE(WaitFor([&] { return r.connects == 1; }));
    SendAll(client, "EHLO a\r\nQUIT\r\n");
    test::ShutWrite(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // seen while connecting
    // Closing the fillers lets the hung listener's queue drain as they are accepted below, so the
    // relay's retried connect can complete.
    for (TSocketHandle fd : slow.fillers) {
        SocketClose(fd);
    }
    slow.fillers.clear();
    // The queued fillers come first and bring nothing; the relay's connection brings the session.
    TSocketHandle server = kInvalidSocket;
    std::string session;
    bool closed = false;
    // The loop accepts up to eight connections. A closed filler yields an empty read and is
    // dropped, and the first connection carrying data is the relay's.
    for (int i = 0; i < 8 && server == kInvalidSocket; ++i) {
        pollfd p{slow.listener.fd, POLLIN, 0};
        // A 10 s poll turns a relay that never connects into a failure instead of a hang.
        ASSERT_EQ(SocketPoll(&p, 1, 10000), 1) << "the relay never connected";
        const TSocketHandle fd = slow.listener.Accept();
        session = RecvToEof(fd, &closed);
        if (session.empty()) {
            SocketClose(fd);
        } else {
            server = fd;
        }
    }
    EXPECT_EQ(session, "EHLO a\r\nQUIT\r\n");
    // closed shows that the relay passed the client's early half-close on to the upstream once it
    // was connected.
    EXPECT_TRUE(closed);
    SendAll(server, "250 a\r\n221 b\r\n");
    SocketClose(server);
    // The client half-closed before the upstream existed, yet it still gets both replies and then
    // a close.
    EXPECT_EQ(RecvToEof(client, &closed), "250 a\r\n221 b\r\n");
    EXPECT_TRUE(closed);
    SocketClose(client);
}

// Three upstreams are tried: a port whose listener has just been closed, an empty host with port
// 0, and a name under .invalid.
TEST(MappedPort, UnreachableUpstreamClosesClientWithoutAByte) {
    int port;
    {
        // The block scope closes the listener, so its port is taken from a socket that no longer
        // listens.
        RawListener gone;
        port = gone.port;
    }
    for (auto [host, p] :
         {std::pair<std::string, int>{"127.0.0.1", port}, {"", 0}, {"no-such-host.invalid", 25}}) {
        Relay r(host, p);
        TSocketHandle client = RawConnect(r.Port());
        bool closed = false;
        EXPECT_EQ(RecvToEof(client, &closed), "") << host;
        EXPECT_TRUE(closed) << host;
        SocketClose(client);
        EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; })) << host;
        // The client's own connection still counts as one connect even when the upstream fails.
        EXPECT_EQ(r.connects, 1) << host;
    }
}

TEST(MappedPort, EachClientGoesToTheUpstreamChosenAtAccept) {
    RawListener first, second;
    // Port 0 is never used, because the handler is replaced before any client connects. next
    // alternates, sending client a to first and client b to second.
    Relay r("127.0.0.1", 0);
    int next = 0;
    r.relay->OnCreateThread = [&](TTcpServer*, TTcpServerThread*&) {
        r.relay->MappedHost = "127.0.0.1";
        r.relay->MappedPort = (next++ % 2 == 0) ? first.port : second.port;
    };
    TSocketHandle a = RawConnect(r.Port());
    TSocketHandle b = RawConnect(r.Port());
    // Each Accept blocks until the relay has opened that client's upstream connection.
    TSocketHandle sa = first.Accept();
    TSocketHandle sb = second.Accept();
    SendAll(sa, "A");
    SendAll(sb, "B");
    EXPECT_EQ(RecvN(a, 1), "A");
    EXPECT_EQ(RecvN(b, 1), "B");
    for (TSocketHandle fd : {a, b, sa, sb}) {
        SocketClose(fd);
    }
}

TEST(MappedPort, DeactivationKeepsRelaysAndDestructionClosesBothSides) {
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    TSocketHandle clients[2], servers[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = RawConnect(r.Port());
        servers[i] = upstream.Accept();
    }
    // Deactivation only stops accepting. Both existing relays go on forwarding, as the loop shows.
    r.relay->SetActive(false);
    for (int i = 0; i < 2; ++i) {
        SendAll(clients[i], "DATA\r\n");
        EXPECT_EQ(RecvN(servers[i], 6), "DATA\r\n");
    }
    r.relay.reset();
    // The count is checked without WaitFor because destroying the relay waits for its threads to
    // end.
    EXPECT_EQ(r.disconnects, 2);
    for (int i = 0; i < 2; ++i) {
        bool closed = false;
        // The data read here is ignored; only the close on both the client and the upstream side
        // matters.
        RecvToEof(clients[i], &closed);
        EXPECT_TRUE(closed);
        RecvToEof(servers[i], &closed);
        EXPECT_TRUE(closed);
        SocketClose(clients[i]);
        SocketClose(servers[i]);
    }
}

TEST(MappedPort, DestructionEndsARelayStillConnectingUpstream) {
    test::HungListener stuck;
    Relay r("127.0.0.1", stuck.port);
    TSocketHandle client = RawConnect(r.Port());
    ASSERT_TRUE(WaitFor([&] { return r.connects == 1; }));
    // The short sleep lets the relay thread get into its upstream connect before destruction.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.relay.reset();
    // Destruction ends the stuck connect and fires exactly one disconnect.
    EXPECT_EQ(r.disconnects, 1);
    bool closed = false;
    RecvToEof(client, &closed);
    EXPECT_TRUE(closed);
    SocketClose(client);
}

// Builds an IPv4 endpoint from dotted text, with the port in network byte order.
sockaddr_in Endpoint(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

TEST(MappedPort, LeadsToEndpoint) {
    struct Case {
        const char* target;
        int targetPort;
        const char* listening;
        bool loops;
    };
    const Case cases[] = {
        {"127.0.0.1", 25, "127.0.0.1", true},  {"0.0.0.0", 25, "127.0.0.1", true},
        {"127.0.0.2", 25, "127.0.0.1", false}, {"127.0.0.1", 26, "127.0.0.1", false},
        {"127.0.0.1", 25, "0.0.0.0", true},    {"127.45.6.7", 25, "0.0.0.0", true},
        {"0.0.0.0", 25, "0.0.0.0", true},      {"192.0.2.1", 25, "0.0.0.0", false},
        {"192.0.2.1", 25, "192.0.2.1", true},  {"127.0.0.1", 25, "192.0.2.1", false},
        {"127.0.0.1", 2525, "0.0.0.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LeadsToEndpoint(Endpoint(c.target, c.targetPort), Endpoint(c.listening, 25)),
                  c.loops)
            << c.target << ":" << c.targetPort << " listening on " << c.listening;
    }
    // Listening on every address, each address of the machine leads back.
    TTcp machine;
    for (const std::string& local : machine.LocalAddressList()) {
        EXPECT_TRUE(LeadsToEndpoint(Endpoint(local.c_str(), 25), Endpoint("0.0.0.0", 25))) << local;
    }
}

TEST(MappedPort, LeadsToEndpointOfAnIPv6Target) {
    // The listener is IPv4: only an IPv4-mapped address reaches it.
    const std::pair<const char*, bool> cases[] = {
        {"::ffff:127.0.0.1", true}, {"::ffff:127.0.0.2", false}, {"::1", false}, {"::", false},
        {"2001:db8::25", false},
    };
    TTcpClient client;
    client.Port = 25;
    for (const auto& [target, loops] : cases) {
        client.Host = target;
        // ResolveAddresses turns each literal into exactly one TPeerAddress, which is then checked
        // against the IPv4 listener.
        const std::vector<TPeerAddress> addresses = client.ResolveAddresses();
        ASSERT_EQ(addresses.size(), 1u) << target;
        EXPECT_EQ(LeadsToEndpoint(addresses.front(), Endpoint("127.0.0.1", 25)), loops) << target;
    }
    // A plain IPv4 host also resolves, and it loops against the same listener.
    client.Host = "127.0.0.1";
    EXPECT_TRUE(LeadsToEndpoint(client.ResolveAddresses().front(), Endpoint("127.0.0.1", 25)));
}

TEST(MappedPort, UnreachableUpstreamReachesTheHookWhileTheClientIsOpen) {
    int refusedPort;
    {
        RawListener gone;
        refusedPort = gone.port;
    }
    test::HungListener stuck;
    using Kind = TUpstreamFailure::Kind;
    struct Case {
        std::string host;
        int port;  // 0: the relay's own
        Kind kind;
        int error =
            0;  // the socket error the failure carries (the notice's title names it); -1: any
    };
    // Port 0 means the relay's own port, so those three hosts target the relay itself. The refused
    // and out-of-range ports give ConnectFailed. The hung listener, with a 300 ms connect timeout,
    // gives TimedOut.
    const Case cases[] = {
        {"127.0.0.1", 0, Kind::SelfLoop},
        {"LocalHost", 0, Kind::SelfLoop},
        {"0.0.0.0", 0, Kind::SelfLoop},
        {"127.0.0.1", refusedPort, Kind::ConnectFailed, 10061},
        {"127.0.0.1", 70000, Kind::ConnectFailed},
        {"no-such-host.invalid", 25, Kind::ConnectFailed, -1},  // 11001, or 11002 offline
        {"127.0.0.1", stuck.port, Kind::TimedOut},
    };
    for (const Case& c : cases) {
        Relay r(c.host, c.port);
        // The relay's real port is only known after construction, which is why the handler
        // installed by Relay is replaced with one using the resolved port.
        const int port = c.port == 0 ? r.Port() : c.port;
        r.relay->OnCreateThread = [&](TTcpServer*, TTcpServerThread*&) {
            r.relay->MappedHost = c.host;
            r.relay->MappedPort = port;
            // MappedTag set per accept must come back unchanged as the failure's tag.
            r.relay->MappedTag = "fixed";
        };
        r.relay->ConnectTimeoutMs = 300;
        std::vector<TUpstreamFailure> failures;
        // The hook runs while the client is still open, so its WriteLine reaches the client before
        // the close. failures is read only after the disconnect.
        r.relay->OnUpstreamFailed = [&](TTcpServer* client, const TUpstreamFailure& f) {
            failures.push_back(f);
            client->WriteLine("no way");
        };
        TSocketHandle client = RawConnect(r.Port());
        bool closed = false;
        EXPECT_EQ(RecvToEof(client, &closed), "no way\r\n") << c.host << ":" << port;
        EXPECT_TRUE(closed);
        SocketClose(client);
        ASSERT_TRUE(WaitFor([&] { return r.disconnects == 1; }));
        ASSERT_EQ(failures.size(), 1u) << c.host << ":" << port;
        EXPECT_EQ(failures[0].kind, c.kind) << c.host << ":" << port;
        // An error of -1 in the table accepts any nonzero error.
        if (c.error >= 0)
            EXPECT_EQ(failures[0].error, c.error) << c.host << ":" << port;
        else
            EXPECT_NE(failures[0].error, 0) << c.host << ":" << port;
        EXPECT_EQ(failures[0].host, c.host);
        EXPECT_EQ(failures[0].port, port);
        EXPECT_EQ(failures[0].tag, "fixed");
        EXPECT_FALSE(failures[0].reason.empty());
        // The reason must fit on one line, with no CR or LF.
        EXPECT_EQ(failures[0].reason.find_first_of("\r\n"), std::string::npos);
        // Only the client's own connection reached the relay: no loop.
        EXPECT_EQ(r.connects, 1) << c.host << ":" << port;
    }
}

TEST(MappedPort, TheNextServerIsTriedWhenTheFirstDoesNotAnswer) {
    RawListener upstream;  // on 127.0.0.1; nothing listens on 127.0.0.3 at its port
    const std::string port = std::to_string(upstream.port);
    Relay r("127.0.0.3", upstream.port);
    // The handler reads hosts at each accept. The front entry becomes MappedHost and the rest
    // MappedFallbacks, so changing hosts between clients changes the order tried.
    std::vector<std::string> hosts{"127.0.0.3", "127.0.0.1"};
    r.relay->OnCreateThread = [&](TTcpServer*, TTcpServerThread*&) {
        r.relay->MappedHost = hosts.front();
        r.relay->MappedFallbacks.assign(hosts.begin() + 1, hosts.end());
        r.relay->MappedPort = upstream.port;
    };
    std::vector<TUpstreamServed> served;
    r.relay->OnUpstreamServed = [&](TTcpServer*, const TUpstreamServed& s) { served.push_back(s); };
    std::vector<TUpstreamFailure> failures;
    r.relay->OnUpstreamFailed = [&](TTcpServer*, const TUpstreamFailure& f) {
        failures.push_back(f);
    };
    // relayOne passes one greeting through a fresh client, closes both ends, and waits for the
    // n-th disconnect.
    auto relayOne = [&](int n) {
        TSocketHandle client = RawConnect(r.Port());
        TSocketHandle server = upstream.Accept();
        SendAll(server, "220 here\r\n");
        EXPECT_EQ(RecvN(client, 10), "220 here\r\n");
        SocketClose(client);
        SocketClose(server);
        EXPECT_TRUE(WaitFor([&] { return r.disconnects == n; }));
    };
    const std::string refused = "127.0.0.3:" + port + " (Socket Error #10061, Connection refused)";

    relayOne(1);  // the second server, after the first refused
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].host, "127.0.0.1");
    EXPECT_EQ(served[0].address, "127.0.0.1:" + port);
    // tried lists each failed server as "server:port: reason" ahead of the one that served.
    EXPECT_EQ(served[0].tried, "127.0.0.3:" + port + ": " + refused);
    hosts = {"127.0.0.1", "127.0.0.3"};
    relayOne(2);  // the first choice serves again: said once, with nothing tried before it
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[1].host, "127.0.0.1");
    EXPECT_EQ(served[1].tried, "");
    relayOne(3);  // and from then on nothing is said
    EXPECT_EQ(served.size(), 2u);
    EXPECT_TRUE(failures.empty());

    // None answers: each server's addresses and why, in the order tried.
    hosts = {"127.0.0.3", "127.0.0.4"};
    // The client connects and closes at once. Both servers refuse, so the failure hook fires once.
    SocketClose(RawConnect(r.Port()));
    ASSERT_TRUE(WaitFor([&] { return r.disconnects == 4; }));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, TUpstreamFailure::Kind::ConnectFailed);
    EXPECT_EQ(failures[0].host, "127.0.0.3");
    // Each failed server appears as "address: reason", with servers joined by "; then ", in the
    // order tried.
    EXPECT_EQ(failures[0].reason, "127.0.0.3:" + port + ": " + refused +
                                      "; then 127.0.0.4:" + port + ": 127.0.0.4:" + port +
                                      " (Socket Error #10061, Connection refused)");
    EXPECT_EQ(served.size(), 2u);
}

TEST(MappedPort, ClientLeavingAHungConnectEndsItsRelay) {
    test::HungListener stuck;
    Relay r("127.0.0.1", stuck.port);  // the default limit is far longer than this test
    std::vector<TUpstreamFailure::Kind> kinds;
    r.relay->OnUpstreamFailed = [&](TTcpServer*, const TUpstreamFailure& f) {
        kinds.push_back(f.kind);
    };
    TSocketHandle client = RawConnect(r.Port());
    ASSERT_TRUE(WaitFor([&] { return r.connects == 1; }));
    // The client leaves while the upstream connect hangs. The relay notices, reports ClientLeft
    // and ends, without waiting for the connect limit.
    SocketClose(client);
    EXPECT_TRUE(WaitFor([&] { return r.disconnects == 1; }));
    EXPECT_EQ(kinds, std::vector{TUpstreamFailure::Kind::ClientLeft});
    // The ended relay thread has also removed itself from Threads.
    EXPECT_EQ(r.relay->Threads.Count(), 0u);
}

TEST(MappedPort, ResetByClientEndsOnlyItsOwnRelay) {
    RawListener upstream;
    Relay r("127.0.0.1", upstream.port);
    TSocketHandle keep = RawConnect(r.Port());
    TSocketHandle keepServer = upstream.Accept();
    TSocketHandle reset = RawConnect(r.Port());
    TSocketHandle resetServer = upstream.Accept();
    SendAll(reset, "MAIL FROM:<a@b>\r\n");
    // 17 is the length of "MAIL FROM:<a@b>\r\n".
    EXPECT_EQ(RecvN(resetServer, 17).size(), 17u);
    test::ResetOnClose(reset);
    SocketClose(reset);
    bool closed = false;
    // The reset client's upstream sees a close.
    RecvToEof(resetServer, &closed);
    EXPECT_TRUE(closed);
    // The other client's relay is unaffected and still passes data both ways.
    SendAll(keep, "NOOP\r\n");
    EXPECT_EQ(RecvN(keepServer, 6), "NOOP\r\n");
    SendAll(keepServer, "250 OK\r\n");
    EXPECT_EQ(RecvN(keep, 8), "250 OK\r\n");
    for (TSocketHandle fd : {keep, keepServer, resetServer}) {
        SocketClose(fd);
    }
}

}  // namespace
}  // namespace courlane
