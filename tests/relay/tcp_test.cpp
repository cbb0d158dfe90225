/*
 * Exercises the connection layer against loopback peers. It covers TTcpClient's writes, reads,
 * receive buffer, connect rules, address resolution, and the ordering and racing of candidate
 * addresses, then TTcp's name lookups, local address list and binding. Most tests use Pair, a
 * client already connected to a raw listener whose accepted end the test drives with plain
 * sockets. Reverse lookups are answered by FakeNameInfo, so no resolver is needed, and the port of
 * a listener destroyed just before gives a refused connect.
 */
#include "tcp.h"

#include <gtest/gtest.h>

#include "tcp_pair.h"
#include "test_support.h"

namespace courlane {
namespace {

using test::Pair;
using test::RawListener;

TEST(TcpSocket, WriteLineSendsTextThenCrLf) {
    Pair p;
    // WriteLine appends CR LF, so exactly five bytes arrive.
    p.client.WriteLine("abc");
    EXPECT_EQ(test::RecvN(p.server, 5), "abc\r\n");
}

TEST(TcpSocket, WriteOnClosedConnection) {
    TTcpClient client;
    // An empty write on a never-connected client is accepted; only a write carrying bytes raises.
    EXPECT_NO_THROW(client.Write(""));
    try {
        client.Write("x");
        FAIL() << "no exception";
    } catch (const ETcpClosedSocket& e) {
        EXPECT_STREQ(e.what(), "Socket is closed, cannot write");
    }
}

TEST(TcpSocket, ReadAvailableAfterPeerClosedIsEmptyAndCloses) {
    Pair p;
    test::SendAll(p.server, "hello");
    // Closing the server end after sending means the client finds the data first and end of stream
    // after it.
    SocketClose(p.server);
    p.server = kInvalidSocket;
    EXPECT_EQ(p.client.ReadExact(5), "hello");
    // With nothing buffered and the peer gone, ReadAvailable returns empty, sets PeerClosed and
    // disconnects the client.
    EXPECT_EQ(p.client.ReadAvailable(), "");
    EXPECT_TRUE(p.client.PeerClosed);
    EXPECT_FALSE(p.client.IsConnected());
    // Reading on fails as on a closed socket.
    EXPECT_THROW(p.client.ReceiveChunk(), ETcpSocketError);
}

TEST(TcpSocket, ReceiveBufferGrowsAndShrinksByChunk) {
    Pair p;
    // A fresh connection starts with one chunk of 8192 bytes.
    ASSERT_EQ(p.client.BufferCapacity(), 8192);
    std::string block(20000, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        // A varying byte pattern, so lost or misordered bytes show in the comparison.
        block[i] = static_cast<char>(i * 7 + 3);
    }
    test::SendAll(p.server, block);
    // One receive asks for capacity minus fill position: 8191 bytes at most.
    ASSERT_TRUE(test::WaitFor([&] { return p.client.WaitReadable(0); }));
    p.client.ReceiveChunk();
    EXPECT_LE(p.client.BufferedCount(), 8191);
    // Reading 20000 bytes forces the buffer past one chunk, leaving at least 16384 afterwards.
    std::string got = p.client.ReadExact(20000);
    EXPECT_EQ(got, block);
    EXPECT_GE(p.client.BufferCapacity(), 16384);
    // With the buffer drained, each receive gives back one chunk until two remain.
    int before = p.client.BufferCapacity();
    test::SendAll(p.server, "x");
    p.client.ReceiveChunk();
    // For example, 24576 before gives 16384 after one receive, while 16384 stays because two
    // chunks are the floor.
    EXPECT_EQ(p.client.BufferCapacity(), before > 16384 ? before - 8192 : before);
    EXPECT_EQ(p.client.TakeBuffered(1), "x");
}

TEST(TcpSocket, TakeBufferedBeyondBufferedRaisesAndKeepsBytes) {
    Pair p;
    test::SendAll(p.server, "ab");
    EXPECT_EQ(p.client.ReadExact(2).size(), 2u);
    test::SendAll(p.server, "cd");
    ASSERT_TRUE(test::WaitFor([&] { return p.client.WaitReadable(0); }));
    p.client.ReceiveChunk();
    int buffered = p.client.BufferedCount();
    try {
        // Asking for one byte more than is buffered raises and must leave the buffered bytes in
        // place.
        p.client.TakeBuffered(buffered + 1);
        FAIL() << "no exception";
    } catch (const EGeneralError& e) {
        EXPECT_STREQ(e.what(), "Not enough data in buffer.");
    }
    EXPECT_EQ(p.client.BufferedCount(), buffered);
}

TEST(TcpClient, ConnectFailures) {
    TTcpClient client;
    client.Host = "127.0.0.1";
    // 70000 is beyond 65535, so Connect raises a range error and stays disconnected.
    client.Port = 70000;
    EXPECT_THROW(client.Connect(), ERangeError);
    EXPECT_FALSE(client.IsConnected());

    // A port nobody listens on: refused, and the client stays disconnected.
    int port;
    {
        // The listener closes when this block ends, so its port refuses connects.
        RawListener gone;
        port = gone.port;
    }
    client.Port = port;
    try {
        client.Connect();
        FAIL() << "no exception";
    } catch (const ETcpSocketError& e) {
        EXPECT_EQ(e.LastError, 10061);
        EXPECT_STREQ(e.what(), "Socket Error #10061\r\nConnection refused.");
    }
    EXPECT_FALSE(client.IsConnected());
}

TEST(TcpClient, SecondConnectRaisesAlreadyConnectedAndReconnectAfterDisconnectWorks) {
    Pair p;
    // Connecting an already connected client raises; Disconnect releases the buffer (capacity 0)
    // and a new Connect succeeds.
    EXPECT_THROW(p.client.Connect(), ETcpAlreadyConnected);
    p.client.Disconnect();
    EXPECT_EQ(p.client.BufferCapacity(), 0);
    p.client.Connect();
    EXPECT_TRUE(p.client.IsConnected());
}

// The addresses of host:port as a connection tries them, as text.
std::vector<std::string> AddressesOf(const std::string& host, int port = 25) {
    TTcpClient client;
    client.Host = host;
    client.Port = port;
    std::vector<std::string> texts;
    // Each resolved address is formatted as text with its port.
    for (const TPeerAddress& a : client.ResolveAddresses())
        texts.push_back(PeerAddressText(a));
    return texts;
}

TEST(TcpClient, LiteralsAndLocalhostNeedNoLookup) {
    // Inputs resolved without lookup: localhost, dotted IPv4 and IPv6 with or without brackets.
    // Surrounding spaces are trimmed and hex letters come out lower case, and each input yields
    // exactly one address.
    const std::pair<std::string, std::string> cases[] = {
        {"localhost", "127.0.0.1:25"},
        {"192.0.2.7", "192.0.2.7:25"},
        {" 192.0.2.7 ", "192.0.2.7:25"},
        {"2001:db8::25", "[2001:db8::25]:25"},
        {"[2001:db8::25]", "[2001:db8::25]:25"},
        {" [2001:DB8::25] ", "[2001:db8::25]:25"},
        {"::ffff:192.0.2.7", "[::ffff:192.0.2.7]:25"},
    };
    for (const auto& [host, address] : cases) {
        EXPECT_EQ(AddressesOf(host), std::vector<std::string>{address}) << host;
    }
    // An unclosed bracket is no literal, so it goes to lookup and fails with a socket error.
    EXPECT_THROW(AddressesOf("[2001:db8::25"), ETcpSocketError);  // no such name
    // The port range is checked even for a literal address.
    EXPECT_THROW(AddressesOf("192.0.2.7", 70000), ERangeError);
}

TEST(TcpClient, FamiliesAreInterleavedFromTheFirstAddresssFamily) {
    TTcpClient client;
    client.Port = 25;
    // Resolving a literal yields one address, used to build candidate lists by hand.
    auto peer = [&](const char* host) {
        client.Host = host;
        return client.ResolveAddresses().front();
    };
    auto texts = [](const std::vector<TPeerAddress>& list) {
        std::vector<std::string> out;
        for (const TPeerAddress& a : list)
            out.push_back(PeerAddressText(a));
        return out;
    };
    const TPeerAddress a6 = peer("2001:db8::1"), b6 = peer("2001:db8::2"), c6 = peer("2001:db8::3");
    const TPeerAddress a4 = peer("192.0.2.1"), b4 = peer("192.0.2.2");
    // Three IPv6 then two IPv4: the result starts with the first address's family and alternates
    // while both remain, giving 6, 4, 6, 4, 6.
    EXPECT_EQ(texts(InterleaveFamilies({a6, b6, c6, a4, b4})),
              (std::vector<std::string>{"[2001:db8::1]:25", "192.0.2.1:25", "[2001:db8::2]:25",
                                        "192.0.2.2:25", "[2001:db8::3]:25"}));
    // Starting with IPv4 gives 4, 6, 4, 6; each family keeps its own relative order though b4 came
    // after b6.
    EXPECT_EQ(texts(InterleaveFamilies({a4, a6, b6, b4})),
              (std::vector<std::string>{"192.0.2.1:25", "[2001:db8::1]:25", "192.0.2.2:25",
                                        "[2001:db8::2]:25"}));
    // A single family keeps its order, and an empty list stays empty.
    EXPECT_EQ(texts(InterleaveFamilies({a4, b4})),
              (std::vector<std::string>{"192.0.2.1:25", "192.0.2.2:25"}));
    EXPECT_TRUE(InterleaveFamilies({}).empty());
}

// 127.0.0.1:port as an address to try.
TPeerAddress Loopback(int port) {
    TTcpClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    return client.ResolveAddresses().front();
}

TEST(TcpClient, ConnectToFirstTakesTheFirstAddressToAnswer) {
    int refused;
    {
        RawListener gone;
        refused = gone.port;
    }
    test::HungListener hung;  // takes the connect and never answers it
    RawListener serving;
    // A refused attempt's outcome is its log reason.
    const std::string refusedText = "Socket Error #10061, Connection refused";
    struct Case {
        std::vector<int> ports;
        TConnectEnd end;
        std::vector<std::string> outcomes;
    };
    // Each case lists the ports tried in order, the expected end and one outcome per recorded
    // attempt; an empty outcome marks the attempt that connected.
    const Case cases[] = {
        // A refusal moves on at once; an address that does not answer is passed by after the
        // stagger and closed once another answered.
        {{refused, hung.port, serving.port},
         TConnectEnd::Connected,
         {refusedText, "closed: another address answered first", ""}},
        {{serving.port, refused}, TConnectEnd::Connected, {""}},
        {{refused, refused}, TConnectEnd::Failed, {refusedText, refusedText}},
        {{refused}, TConnectEnd::Failed, {refusedText}},
        {{hung.port, refused}, TConnectEnd::TimedOut, {"no answer", refusedText}},
    };
    for (const Case& c : cases) {
        std::vector<TPeerAddress> addresses;
        for (int port : c.ports)
            addresses.push_back(Loopback(port));
        TTcpClient client;
        std::vector<TConnectAttempt> attempts;
        EXPECT_EQ(client.ConnectToFirst(addresses, 1500, kInvalidSocket, attempts, 100), c.end);
        std::vector<std::string> outcomes;
        for (const TConnectAttempt& a : attempts)
            outcomes.push_back(a.outcome);
        EXPECT_EQ(outcomes, c.outcomes) << c.ports.size() << " addresses";
        EXPECT_EQ(client.IsConnected(), c.end == TConnectEnd::Connected);
        if (client.IsConnected()) {
            // Accepting also takes the connection off the serving listener's queue before the next
            // case.
            const TSocketHandle accepted = serving.Accept();  // the winner is the serving one
            EXPECT_NE(accepted, kInvalidSocket);
            SocketClose(accepted);
        }
    }
}

TEST(TcpNames, LocalhostShortcutsNeedNoLookup) {
    for (const char* name : {"LocalHost", "LOCALHOST", "localhost", "127.0.0.1"}) {
        EXPECT_EQ(ntohl(TTcp::ResolveHost(name).s_addr), INADDR_LOOPBACK) << name;
    }
    EXPECT_EQ(ntohl(TTcp::ResolveHost("10.1.2.3").s_addr), 0x0A010203u);
    EXPECT_EQ(TTcp::LookupHostName("127.0.0.1"), "LOCALHOST");
}

// Reverse lookups answered without the system resolver.
template <int Result>
int FakeNameInfo(const sockaddr* sa, socklen_t, char* host, socklen_t hostLen, char*, socklen_t,
                 int flags) {
    EXPECT_EQ(flags & NI_NAMEREQD, NI_NAMEREQD);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr, htonl(0xC0000207));
    if (Result == 0) {
        snprintf(host, hostLen, "mx.example.test");
    }
    return Result;
}

TEST(TcpNames, ReverseLookupResults) {
    EXPECT_EQ(TTcp::LookupHostName("192.0.2.7", &FakeNameInfo<0>), "mx.example.test");
    // No name for the address: empty text rather than an error.
    EXPECT_EQ(TTcp::LookupHostName("192.0.2.7", &FakeNameInfo<EAI_NONAME>), "");
    // A missing name still leaves 11004 as the last socket error, though nothing raises.
    EXPECT_EQ(SocketLayer().LastSocketError(), 11004);
    // Temporary and permanent lookup failures raise with 11002 and 11003 and their table texts.
    struct Case {
        TTcp::NameInfoFn fn;
        int error;
        const char* text;
    } failures[] = {
        {&FakeNameInfo<EAI_AGAIN>, 11002,
         "Socket Error #11002\r\nNon-authoritative response (try again or check DNS setup)."},
        {&FakeNameInfo<EAI_FAIL>, 11003,
         "Socket Error #11003\r\nNon-recoverable errors: FORMERR, REFUSED, NOTIMP."},
    };
    for (const auto& c : failures) {
        try {
            TTcp::LookupHostName("192.0.2.7", c.fn);
            ADD_FAILURE() << c.error << ": no exception";
        } catch (const ETcpSocketError& e) {
            EXPECT_EQ(e.LastError, c.error);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // 127.0.0.1 never reaches the lookup.
    EXPECT_EQ(TTcp::LookupHostName("127.0.0.1", &FakeNameInfo<EAI_FAIL>), "LOCALHOST");
}

TEST(TcpNames, LocalAddressListIsDottedAndKept) {
    TTcp tcp;
    // Taken by reference, so the second call can be compared by address.
    const auto& first = tcp.LocalAddressList();
    ASSERT_FALSE(first.empty());
    for (const auto& a : first) {
        in_addr out{};
        // Each entry must parse as dotted IPv4.
        EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &out), 1) << a;
    }
    // A second call returns the same object, so the list is built once and kept.
    EXPECT_EQ(&tcp.LocalAddressList(), &first);
}

TEST(TcpBind, TakenPortAndForeignAddress) {
    RawListener taken;
    TTcp tcp;
    tcp.BoundIP = "127.0.0.1";
    tcp.Port = taken.port;
    tcp.AllocateSocket(SOCK_STREAM);
    try {
        // A port in use raises the general ETcpException with its own message, not
        // ETcpSocketError; the order of the catch clauses tells them apart.
        tcp.BindSocket();
        FAIL() << "no exception";
    } catch (const ETcpSocketError&) {
        FAIL() << "raised the plain socket error";
    } catch (const ETcpException& e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }

    // Binding an address this host does not have fails with 10049.
    tcp.BoundIP = "192.0.2.1";
    tcp.Port = 0;
    tcp.AllocateSocket(SOCK_STREAM);
    try {
        tcp.BindSocket();
        FAIL() << "no exception";
    } catch (const ETcpSocketError& e) {
        EXPECT_EQ(e.LastError, 10049);
        EXPECT_STREQ(e.what(), "Socket Error #10049\r\nCan't assign requested address.");
    }

    tcp.Port = 65536;
    // 65536 is out of port range and raises a range error.
    EXPECT_THROW(tcp.BindSocket(), ERangeError);
}

TEST(TcpSocket, WakeBlockedEndsAWaitInAnotherThreadAndKeepsTheSocket) {
    Pair p;
    std::thread waiter([&] { p.client.WaitReadable(-1); });
    // The short sleep lets the waiter enter WaitReadable before WakeBlocked ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.client.WakeBlocked();
    waiter.join();
    // The socket stays held, so its number cannot pass to another socket while a woken thread
    // may still use it; its owner closes it.
    EXPECT_TRUE(p.client.IsConnected());
    int type = 0;
    socklen_t length = sizeof type;
    EXPECT_EQ(getsockopt(p.client.SocketHandle(), SOL_SOCKET, SO_TYPE,
                         reinterpret_cast<char*>(&type), &length),
              0);  // still an open socket of ours
    EXPECT_EQ(type, SOCK_STREAM);
    // The peer sees the connection end.
    bool closed = false;
    // The peer reads end of stream though the socket stays open on this side.
    EXPECT_EQ(test::RecvToEof(p.server, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(p.client.ReadAvailable(), "");
    // Only Disconnect releases the socket.
    p.client.Disconnect();
    EXPECT_FALSE(p.client.IsConnected());
}

}  // namespace
}  // namespace courlane
