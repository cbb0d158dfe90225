/*
 * Checks the listener's idle-session timeout: which values it accepts, when CheckSessionTimeouts
 * calls OnSessionTimeout, and how the handler's keepAlive answer decides whether a connection
 * survives. The first test calls CheckSessionTimeouts by hand. It passes moments offset from one
 * clock reading, so nothing waits real minutes. The second test replaces CreateTimer with a fake
 * that counts live timer handles and keeps the tick callback. That shows a positive timeout
 * creates the timer, while zero, a refused value or destruction decide whether it lives on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "listener.h"
#include "listener_fixture.h"

namespace courlane {
namespace {

using test::EchoListener;
using test::RawConnect;
using test::RecvN;
using test::RecvToEof;
using test::SendAll;
using test::WaitFor;

TEST(Listener, SessionTimeout) {
    EchoListener e;
    // The unit is minutes, as the checks below show: 4 minutes later is not yet due and 6 minutes
    // later is.
    e.listener->SetSessionTimeout(5);
    try {
        // A negative value throws, and the 5 stored before must stay unchanged.
        e.listener->SetSessionTimeout(-1);
        FAIL() << "no exception";
    } catch (const std::exception& ex) {
        EXPECT_STREQ(ex.what(), "Invliad SessionTimeout value.");
    }
    EXPECT_EQ(e.listener->SessionTimeout(), 5);

    std::vector<bool> inHandler;
    bool keep = true;
    // Records whether the connection reports itself inside the timeout handler while the handler
    // runs, and answers with keep as the keep-alive flag.
    e.listener->OnSessionTimeout = [&](TTcpServerThread* t, bool& keepAlive) {
        inHandler.push_back(t->Connection->InTimeoutHandler);
        keepAlive = keep;
    };
    e.listener->SetActive(true);
    TSocketHandle fd = RawConnect(e.Port());
    // The connect log entry shows the server thread exists before any timeout check runs.
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("connect") == 1; }));
    // Every check below is given a moment relative to this reading, so the test never waits for
    // real minutes.
    auto now = TTcpServer::Clock::now();
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(4));  // not due
    EXPECT_TRUE(inHandler.empty());
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(6));  // due, kept alive
    EXPECT_EQ(inHandler, std::vector<bool>{true});
    // Kept alive, the server thread is still listed.
    EXPECT_EQ(e.listener->Threads.Count(), 1u);
    // Kept alive: the activity stamp moved, so the same moment is no longer due.
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(6));
    EXPECT_EQ(inHandler.size(), 1u);
    keep = false;
    // Twelve minutes is due again, and with keep now false the listener drops the thread, logs the
    // disconnect and closes the client's socket.
    e.listener->CheckSessionTimeouts(now + std::chrono::minutes(12));
    EXPECT_EQ(e.listener->Threads.Count(), 0u);
    EXPECT_EQ(e.log.Count("disconnect"), 1);
    bool closed = false;
    // The client must see end of stream rather than hit RecvToEof's 10 s limit.
    RecvToEof(fd, &closed);
    EXPECT_TRUE(closed);
    SocketClose(fd);

    e.listener->SetSessionTimeout(0);  // no idle check at all
    inHandler.clear();
    TSocketHandle fd2 = RawConnect(e.Port());
    ASSERT_TRUE(WaitFor([&] { return e.log.Count("connect") == 2; }));
    // Even 1000 hours later nothing is due, because a zero timeout turns the check off, so the
    // handler never runs and the thread stays.
    e.listener->CheckSessionTimeouts(now + std::chrono::hours(1000));
    EXPECT_TRUE(inHandler.empty());
    EXPECT_EQ(e.listener->Threads.Count(), 1u);
    SocketClose(fd2);
}

// A timer handle that tells the test when it is destroyed.
struct FakeTimer : TIdleTimer {
    // Counts itself in alive for as long as it lives, so the test sees when the listener creates
    // or destroys its timer.
    explicit FakeTimer(int& alive) : alive_(alive) { ++alive_; }
    ~FakeTimer() override { --alive_; }
    int& alive_;
};

TEST(Listener, PositiveSessionTimeoutRunsTheIdleCheckOnTheOwnersTimer) {
    EchoListener e;
    int alive = 0;
    std::vector<int> intervals;
    std::function<void()> tick;
    // Records each interval the listener asks for and keeps the tick callback, so the test can
    // fire the idle check by hand.
    e.listener->CreateTimer = [&](int intervalMs, std::function<void()> onTick) {
        intervals.push_back(intervalMs);
        tick = std::move(onTick);
        return std::make_unique<FakeTimer>(alive);
    };
    // A zero timeout creates no timer.
    e.listener->SetSessionTimeout(0);
    EXPECT_EQ(alive, 0);
    e.listener->SetSessionTimeout(2);
    // A 2-minute timeout asks for one timer ticking every 50000 ms.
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
        // The thread list stays locked while connection stamps are changed and must be unlocked
        // afterwards.
        auto& list = e.listener->Threads.LockList();
        for (TTcpServerThread* t : list) {
            // Picks the quiet client's connection: its local port is the peer port seen by the
            // server side.
            if (test::LocalPort(quiet) == test::PeerPort(t->Connection->SocketHandle())) {
                t->Connection->SetLastActivity(TTcpServer::Clock::now() - std::chrono::minutes(3));
            }
        }
        e.listener->Threads.UnlockList();
    }
    // One tick runs the idle check; three minutes exceeds the 2-minute timeout only for the quiet
    // connection.
    tick();
    bool closed = false;
    RecvToEof(quiet, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(e.listener->Threads.Count(), 1u);
    // The busy connection still echoes after the tick.
    SendAll(busy, "ping");
    EXPECT_EQ(RecvN(busy, 4), "ping");

    // Going back to zero destroys the timer.
    e.listener->SetSessionTimeout(0);
    EXPECT_EQ(alive, 0);
    e.listener->SetSessionTimeout(1);
    // A new positive value creates a fresh timer, the second one requested.
    EXPECT_EQ(intervals.size(), 2u);
    e.listener.reset();  // destruction stops the timer first
    EXPECT_EQ(alive, 0);
    SocketClose(quiet);
    SocketClose(busy);
}

}  // namespace
}  // namespace courlane
