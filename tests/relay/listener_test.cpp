#include "listener.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "connection_log.h"
#include "listener_fixture.h"
#include "socket_layer.h"
#include "task_count.h"

namespace courlane {
namespace {

using test::EchoListener;
using test::RawConnect;
using test::RecvN;
using test::RecvToEof;
using test::SendAll;
using test::TaskCount;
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
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("disconnect") == 3; }));
    ASSERT_TRUE(WaitFor([&] { return e.listener->Threads.Count() == 0; }));

    std::lock_guard g(e.log.lock);
    std::set<std::thread::id> createThreads, connectionThreads;
    for (auto& [name, id] : e.log.events) {
        EXPECT_NE(id, std::this_thread::get_id()) << name;
        if (name == "create") {
            createThreads.insert(id);
        }
    }
    EXPECT_EQ(createThreads.size(), 1u);  // all on the one accepting thread
    EXPECT_EQ(e.log.perThread.size(), 3u);
    for (auto& [thread, names] : e.log.perThread) {
        EXPECT_EQ(names, (std::vector<std::string>{"connect", "disconnect"}));
    }
    for (auto& [name, id] : e.log.events) {
        if (name != "create") {
            EXPECT_EQ(createThreads.count(id), 0u);
            connectionThreads.insert(id);
        }
    }
    EXPECT_EQ(connectionThreads.size(), 3u);
}

TEST(Listener, RefusedClientStillGetsAThreadThatEndsAndFreesItself) {
    EchoListener e;
    e.listener->OnCreateThread = [&](TTcpServer* c, TTcpServerThread*&) {
        c->WriteLine("421 refused");
        c->Disconnect();
    };
    e.listener->SetActive(true);
    TSocketHandle fd = RawConnect(e.Port());
    bool closed = false;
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
    std::atomic<bool> clientGone{false};
    std::mutex lock;
    std::string seen;
    e.listener->OnCreateThread = [&](TTcpServer* c, TTcpServerThread*&) {
        WaitFor([&] { return clientGone.load(); });
        std::lock_guard g(lock);
        seen = AddressText(c->PeerAddress());
        c->Disconnect();
    };
    e.listener->SetActive(true);
    TSocketHandle fd = RawConnect(e.Port());
    const std::string expected = "127.0.0.1:" + std::to_string(test::LocalPort(fd));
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
    EXPECT_EQ(e.log.Count("connect"), 1);
}

TEST(Listener, ActivationStates) {
    EchoListener e;
    e.listener->SetActive(false);  // inactive already: nothing happens
    EXPECT_FALSE(e.listener->Active());
    e.listener->SetActive(true);
    TSocketHandle handle = e.listener->SocketHandle();
    int port = e.Port();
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
    other.Port = -1;
    EXPECT_THROW(other.SetActive(true), ERangeError);
    EXPECT_FALSE(other.Active());

    // Deactivated and activated again on the same port.
    e.listener->Port = port;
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
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("connect") == 2; }));
    e.listener->SetActive(false);
    EXPECT_EQ(RawConnect(port), kInvalidSocket);
    for (TSocketHandle fd : {a, b}) {
        SendAll(fd, "after");
        EXPECT_EQ(RecvN(fd, 5), "after");
    }
    e.listener.reset();  // returns only once both threads have ended
    EXPECT_EQ(e.log.Count("disconnect"), 2);
    for (TSocketHandle fd : {a, b}) {
        bool closed = false;
        EXPECT_EQ(RecvToEof(fd, &closed), "");
        EXPECT_TRUE(closed);
        SocketClose(fd);
    }
}

TEST(Listener, SessionTimeout) {
    EchoListener e;
    e.listener->SetSessionTimeout(5);
    try {
        e.listener->SetSessionTimeout(-1);
        FAIL() << "no exception";
    } catch (const std::exception& ex) {
        EXPECT_STREQ(ex.what(), "Invliad SessionTimeout value.");
    }
    EXPECT_EQ(e.listener->SessionTimeout(), 5);

    std::vector<bool> inHandler;
    bool keep = true;
    e.listener->OnSessionTimeout = [&](TTcpServerThread* t, bool& keepAlive) {
        inHandler.push_back(t->Connection->InTimeoutHandler);
        keepAlive = keep;
    };
    e.listener->SetActive(true);
    TSocketHandle fd = RawConnect(e.Port());
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("connect") == 1; }));
    auto now = TTcpServer::Clock::now();
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(4));  // not due
    EXPECT_TRUE(inHandler.empty());
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(6));  // due, kept alive
    EXPECT_EQ(inHandler, std::vector<bool>{true});
    EXPECT_EQ(e.listener->Threads.Count(), 1u);
    // Kept alive: the activity stamp moved, so the same moment is no longer due.
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(6));
    EXPECT_EQ(inHandler.size(), 1u);
    keep = false;
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(12));
    EXPECT_EQ(e.listener->Threads.Count(), 0u);
    EXPECT_EQ(e.log.Count("disconnect"), 1);
    bool closed = false;
    RecvToEof(fd, &closed);
    EXPECT_TRUE(closed);
    SocketClose(fd);

    e.listener->SetSessionTimeout(0);  // no idle check at all
    inHandler.clear();
    TSocketHandle fd2 = RawConnect(e.Port());
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("connect") == 2; }));
    e.listener->CheckSessionTimeouts(now + std::chrono::hours(1000));
    EXPECT_TRUE(inHandler.empty());
    EXPECT_EQ(e.listener->Threads.Count(), 1u);
    SocketClose(fd2);
}

// A timer handle that tells the test when it is destroyed.
struct FakeTimer : TIdleTimer {
    explicit FakeTimer(int& alive) : alive_(alive) { ++alive_; }
    ~FakeTimer() override { --alive_; }
    int& alive_;
};

TEST(Listener, PositiveSessionTimeoutRunsTheIdleCheckOnTheOwnersTimer) {
    EchoListener e;
    int alive = 0;
    std::vector<int> intervals;
    std::function<void()> tick;
    e.listener->CreateTimer = [&](int intervalMs, std::function<void()> onTick) {
        intervals.push_back(intervalMs);
        tick = std::move(onTick);
        return std::make_unique<FakeTimer>(alive);
    };
    e.listener->SetSessionTimeout(0);
    EXPECT_EQ(alive, 0);
    e.listener->SetSessionTimeout(2);
    EXPECT_EQ(intervals, std::vector<int>{50000});
    EXPECT_EQ(alive, 1);
    EXPECT_THROW(e.listener->SetSessionTimeout(-1), EGeneralError);
    EXPECT_EQ(alive, 1);  // a refused value keeps the timer

    e.listener->SetActive(true);
    TSocketHandle quiet = RawConnect(e.Port());
    TSocketHandle busy = RawConnect(e.Port());
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("connect") == 2; }));
    // The quiet client's last read lies three minutes back: the next tick ends it alone.
    {
        auto& list = e.listener->Threads.LockList();
        for (TTcpServerThread* t : list) {
            if (test::LocalPort(quiet) == test::PeerPort(t->Connection->SocketHandle())) {
                t->Connection->SetLastActivity(TTcpServer::Clock::now() - std::chrono::minutes(3));
            }
        }
        e.listener->Threads.UnlockList();
    }
    tick();
    bool closed = false;
    RecvToEof(quiet, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(e.listener->Threads.Count(), 1u);
    SendAll(busy, "ping");
    EXPECT_EQ(RecvN(busy, 4), "ping");

    e.listener->SetSessionTimeout(0);
    EXPECT_EQ(alive, 0);
    e.listener->SetSessionTimeout(1);
    EXPECT_EQ(intervals.size(), 2u);
    e.listener.reset();  // destruction stops the timer first
    EXPECT_EQ(alive, 0);
    SocketClose(quiet);
    SocketClose(busy);
}

// A thread body that records what it saw as it began, runs until stopped and ends slowly.
struct ProbeThread : TTcpThread {
    std::thread::id platform;             // the platform thread that ran the body
    bool current = false;                 // IsCurrentThread, as the body began
    bool earlierCurrent = true;           // the earlier body's IsCurrentThread, as this one began
    int errorAtStart = -1;                // the socket error this thread held as the body began
    bool ended = false;                   // the end step has finished
    std::atomic<bool> running{false};     // the body has begun
    const TTcpThread* earlier = nullptr;  // an earlier body, if any
    explicit ProbeThread(TThreadPool& pool, const TTcpThread* before = nullptr) : earlier(before) {
        SetPool(&pool);
    }
    void StartStep() override {
        platform = std::this_thread::get_id();
        current = IsCurrentThread();
        earlierCurrent = earlier != nullptr && earlier->IsCurrentThread();
        errorAtStart = SocketLayer().LastSocketError();
        running = true;
    }
    void RunStep() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void EndStep() override {
        SocketLayer().SetLastSocketError(10054);  // left behind for the next body
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = true;
    }
};

TEST(ThreadPool, AnEndedBodyParksItsThreadForTheNextUntilIdle) {
    const int baseline = TaskCount();
    TThreadPool pool;
    ProbeThread first(pool);
    first.Start();
    ASSERT_TRUE(WaitFor([&] { return first.running.load(); }));
    first.StopAndWait();  // waits for the slow end step, though the platform thread goes on
    EXPECT_TRUE(first.ended);
    EXPECT_TRUE(first.current);
    ASSERT_TRUE(WaitFor([&] { return pool.Parked() == 1; }));

    ProbeThread second(pool, &first);
    second.Start();
    ASSERT_TRUE(WaitFor([&] { return second.running.load(); }));
    second.StopAndWait();
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.platform, first.platform);
    EXPECT_EQ(pool.Alive(), 1);
    EXPECT_TRUE(second.current);
    EXPECT_FALSE(second.earlierCurrent);
    EXPECT_EQ(second.errorAtStart, 0);

    // Without work, the parked thread ends on its own.
    EXPECT_TRUE(WaitFor([&] { return pool.Alive() == 0 && TaskCount() == baseline; }));
}

TEST(ThreadPool, SequentialConnectionsShareOneThreadAndABurstParksAtMostTheCap) {
    EchoListener e;
    std::mutex lock;
    std::vector<std::thread::id> served;
    e.listener->OnConnect = [&](TTcpServerThread*) {
        std::lock_guard g(lock);
        served.push_back(std::this_thread::get_id());
    };
    e.listener->SetActive(true);
    const int baseline = TaskCount();  // with the accepting thread
    TThreadPool& pool = e.listener->Pool();
    for (int i = 0; i < 2; ++i) {
        TSocketHandle fd = RawConnect(e.Port());
        SendAll(fd, "x");
        EXPECT_EQ(RecvN(fd, 1), "x");
        SocketClose(fd);
        ASSERT_TRUE(WaitFor([&] { return pool.Parked() == 1; }));
    }
    {
        std::lock_guard g(lock);
        ASSERT_EQ(served.size(), 2u);
        EXPECT_EQ(served[0], served[1]);
    }

    const int burst = 3 * TThreadPool::MaxParked;
    std::vector<TSocketHandle> clients;
    for (int i = 0; i < burst; ++i) {
        clients.push_back(RawConnect(e.Port()));
    }
    for (TSocketHandle fd : clients) {
        SendAll(fd, "y");
        EXPECT_EQ(RecvN(fd, 1), "y");
    }
    EXPECT_GE(pool.Alive(), burst);
    for (TSocketHandle fd : clients) {
        SocketClose(fd);
    }
    ASSERT_TRUE(WaitFor([&] { return e.listener->Threads.Count() == 0; }));
    ASSERT_TRUE(WaitFor([&] { return pool.Alive() == pool.Parked(); }));
    EXPECT_LE(pool.Parked(), TThreadPool::MaxParked);
    EXPECT_TRUE(WaitFor([&] { return TaskCount() <= baseline + TThreadPool::MaxParked; }));
}

TEST(ThreadPool, ListenerShutdownJoinsParkedAndBusyThreads) {
    const int baseline = TaskCount();
    EchoListener e;
    e.listener->SetActive(true);
    std::vector<TSocketHandle> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(RawConnect(e.Port()));
        SendAll(clients.back(), "z");
        EXPECT_EQ(RecvN(clients.back(), 1), "z");
    }
    SocketClose(clients[0]);
    SocketClose(clients[1]);
    ASSERT_TRUE(WaitFor([&] { return e.listener->Pool().Parked() == 2; }));
    EXPECT_EQ(e.listener->Pool().Alive(), 4);
    e.listener.reset();
    EXPECT_EQ(TaskCount(), baseline);  // every platform thread joined, none still ending
    for (TSocketHandle fd : {clients[2], clients[3]}) {
        bool closed = false;
        EXPECT_EQ(RecvToEof(fd, &closed), "");
        EXPECT_TRUE(closed);
        SocketClose(fd);
    }
}

}  // namespace
}  // namespace courlane
