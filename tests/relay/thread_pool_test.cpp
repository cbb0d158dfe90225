#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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
