/*
 * Tests the TCP listener through an echoing fixture whose log records each event name with the id
 * of the thread it ran on. The log can be counted by name and grouped per thread in perThread, and
 * it is read under its own lock. The tests check that "create" fires on the accepting thread while
 * each connection gets its own thread that logs "connect" then "disconnect". Refusals and handler
 * exceptions end only that one client. Activation binds once and stays inactive when it fails.
 * Deactivation stops only new accepts, while destruction closes open connections.
 */
#include "listener.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "connection_log.h"
#include "listener_fixture.h"
#include "socket_layer.h"

namespace courlane {
namespace {

using test::EchoListener;
using test::RawConnect;
using test::RecvN;
using test::RecvToEof;
using test::SendAll;
using test::WaitFor;

TEST(Listener, EachEventOnceAndOnItsThread) {
    EchoListener e;
    e.listener->SetActive(true);
    int port = e.Port();
    std::vector<TSocketHandle> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(RawConnect(port));
        SendAll(clients.back(), "ping");
        EXPECT_EQ(RecvN(clients.back(), 4), "ping");
    }
    for (TSocketHandle fd : clients) {
        SocketClose(fd);
    }
    // The test waits for all three disconnects and then for Threads to empty before reading the
    // log, so no event can still be on its way in.
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("disconnect") == 3; }));
    ASSERT_TRUE(WaitFor([&] { return e.listener->Threads.Count() == 0; }));

    // The log's lock is held for the rest of the test because both loops walk events and
    // perThread.
    std::lock_guard g(e.log.lock);
    std::set<std::thread::id> createThreads, connectionThreads;
    for (auto& [name, id] : e.log.events) {
        // No handler runs on the test's own thread: every event comes from a listener thread.
        EXPECT_NE(id, std::this_thread::get_id()) << name;
        if (name == "create") {
            createThreads.insert(id);
        }
    }
    EXPECT_EQ(createThreads.size(), 1u);  // all on the one accepting thread
    // Each of the three connection threads logged exactly "connect" then "disconnect", in that
    // order and nothing else.
    EXPECT_EQ(e.log.perThread.size(), 3u);
    for (auto& [thread, names] : e.log.perThread) {
        EXPECT_EQ(names, (std::vector<std::string>{"connect", "disconnect"}));
    }
    for (auto& [name, id] : e.log.events) {
        if (name != "create") {
            // A connection event never shares a thread with "create", so the accepting thread only
            // creates.
            EXPECT_EQ(createThreads.count(id), 0u);
            connectionThreads.insert(id);
        }
    }
    EXPECT_EQ(connectionThreads.size(), 3u);
}

TEST(Listener, RefusedClientStillGetsAThreadThatEndsAndFreesItself) {
    EchoListener e;
    // The handler answers and disconnects from inside OnCreateThread. The test then checks that a
    // connection thread still runs "connect" and "disconnect" and removes itself from Threads.
    e.listener->OnCreateThread = [&](TTcpServer* c, TTcpServerThread*&) {
        c->WriteLine("421 refused");
        c->Disconnect();
    };
    e.listener->SetActive(true);
    TSocketHandle fd = RawConnect(e.Port());
    bool closed = false;
    // RecvToEof reads until the peer closes and sets closed. The expected CRLF shows that
    // WriteLine appends it.
    EXPECT_EQ(RecvToEof(fd, &closed), "421 refused\r\n");
    EXPECT_TRUE(closed);
    SocketClose(fd);
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("disconnect") == 1; }));
    EXPECT_EQ(e.log.Count("connect"), 1);
    EXPECT_TRUE(WaitFor([&] { return e.listener->Threads.Count() == 0; }));
}

TEST(Listener, ClientAddressIsKeptFromTheAcceptAfterTheClientHasGone) {
    // A refusal is logged with the client's address, also when the client reset first.
    EchoListener e;
    std::atomic<bool> accepted{false};
    std::atomic<bool> clientGone{false};
    std::mutex lock;
    std::string seen;
    // The handler reads PeerAddress only after the test has reset and closed the client. The
    // expected text can therefore only come from what was stored at accept time.
    e.listener->OnCreateThread = [&](TTcpServer* c, TTcpServerThread*&) {
        accepted = true;
        WaitFor([&] { return clientGone.load(); });
        std::lock_guard g(lock);
        seen = AddressText(c->PeerAddress());
        c->Disconnect();
    };
    e.listener->SetActive(true);
    TSocketHandle fd = RawConnect(e.Port());
    const std::string expected = "127.0.0.1:" + std::to_string(test::LocalPort(fd));
    // Reset once accepted: Windows drops a connection reset while it waits in the queue.
    ASSERT_TRUE(WaitFor([&] { return accepted.load(); }));
    ASSERT_TRUE(test::ResetOnClose(fd));
    SocketClose(fd);
    clientGone = true;
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("disconnect") == 1; }));
    std::lock_guard g(lock);
    EXPECT_EQ(seen, expected);
}

TEST(Listener, RefusalIsOneSmtpReplyWithControlBytesShownAsQuestionMarks) {
    struct Case {
        std::string text;
        std::string sent;
    } cases[] = {
        {"no mail server", "421 no mail server\r\n"},
        {"name Home\r\n250 forged", "421 name Home??250 forged\r\n"},
        {std::string("tab\there, nul\0, del\x7f", 20), "421 tab?here, nul?, del?\r\n"},
        {"\xc3\xa9t\xc3\xa9", "421 \xc3\xa9t\xc3\xa9\r\n"},  // other bytes as they are
    };
    for (const Case& c : cases) {
        // Each case gets a fresh listener, so one case's connection cannot leak into the next.
        EchoListener e;
        e.listener->OnCreateThread = [&](TTcpServer* client, TTcpServerThread*&) {
            client->Refuse(c.text);
        };
        e.listener->SetActive(true);
        TSocketHandle fd = RawConnect(e.Port());
        bool closed = false;
        EXPECT_EQ(RecvToEof(fd, &closed), c.sent);
        EXPECT_TRUE(closed);
        SocketClose(fd);
    }
}

TEST(Listener, HandlerExceptionCostsOnlyThatClient) {
    EchoListener e;
    int calls = 0;
    e.listener->OnCreateThread = [&](TTcpServer*, TTcpServerThread*&) {
        // Only the first call throws. The first client is closed without a byte, while the second
        // is echoed as usual.
        if (++calls == 1) {
            throw std::runtime_error("handler failed");
        }
    };
    e.listener->SetActive(true);
    TSocketHandle first = RawConnect(e.Port());
    bool closed = false;
    EXPECT_EQ(RecvToEof(first, &closed), "");
    EXPECT_TRUE(closed);
    TSocketHandle second = RawConnect(e.Port());
    SendAll(second, "still here");
    EXPECT_EQ(RecvN(second, 10), "still here");
    SocketClose(first);
    SocketClose(second);
    // The count is 1 because the client whose handler threw never reached "connect".
    EXPECT_EQ(e.log.Count("connect"), 1);
}

TEST(Listener, ActivationStates) {
    EchoListener e;
    e.listener->SetActive(false);  // inactive already: nothing happens
    EXPECT_FALSE(e.listener->Active());
    e.listener->SetActive(true);
    TSocketHandle handle = e.listener->SocketHandle();
    int port = e.Port();
    // Activating an already active listener keeps the same socket and port instead of binding
    // again.
    e.listener->SetActive(true);  // binds once
    EXPECT_EQ(e.listener->SocketHandle(), handle);
    EXPECT_EQ(e.Port(), port);

    // The port is now taken: a second listener fails and stays inactive.
    TTcpListener other;
    other.BoundIP = "127.0.0.1";
    other.Port = port;
    try {
        other.SetActive(true);
        FAIL() << "no exception";
    } catch (const ETcpException& ex) {
        EXPECT_STREQ(ex.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(other.Active());
    // A negative port is rejected with ERangeError, and the listener is still inactive afterwards.
    other.Port = -1;
    EXPECT_THROW(other.SetActive(true), ERangeError);
    EXPECT_FALSE(other.Active());

    // Deactivated and activated again on the same port.
    e.listener->Port = port;
    // Port is pinned to the number bound earlier, so that after deactivation refuses connects,
    // reactivation listens on the same port again.
    e.listener->SetActive(false);
    EXPECT_EQ(RawConnect(port), kInvalidSocket);
    e.listener->SetActive(true);
    TSocketHandle fd = RawConnect(port);
    SendAll(fd, "x");
    EXPECT_EQ(RecvN(fd, 1), "x");
    SocketClose(fd);
}

TEST(Listener, DeactivationKeepsOpenConnectionsAndDestructionClosesThem) {
    EchoListener e;
    e.listener->SetActive(true);
    int port = e.Port();
    TSocketHandle a = RawConnect(port);
    TSocketHandle b = RawConnect(port);
    // Both connections are waited for first, so both threads exist before deactivation.
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("connect") == 2; }));
    e.listener->SetActive(false);
    EXPECT_EQ(RawConnect(port), kInvalidSocket);
    for (TSocketHandle fd : {a, b}) {
        SendAll(fd, "after");
        EXPECT_EQ(RecvN(fd, 5), "after");
    }
    e.listener.reset();  // returns only once both threads have ended
    // No WaitFor is needed here, because the reset above has already waited for both threads.
    EXPECT_EQ(e.log.Count("disconnect"), 2);
    for (TSocketHandle fd : {a, b}) {
        bool closed = false;
        EXPECT_EQ(RecvToEof(fd, &closed), "");
        EXPECT_TRUE(closed);
        SocketClose(fd);
    }
}

}  // namespace
}  // namespace courlane
