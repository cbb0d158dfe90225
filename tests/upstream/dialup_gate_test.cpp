#include "dialup_gate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace courlane {
namespace {

using namespace std::chrono_literals;
using TNames = std::vector<std::string>;

// A network manager whose answers are scripted; with hold set, every list waits until
// Release or Interrupt.
class TScriptedService : public TDialUpService {
public:
    bool ActiveConnections(TNames& names) override {
        std::unique_lock lock(lock_);
        ++calls;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold || interrupted_; });
        if (interrupted_ || !ok)
            return false;
        names = up;
        return true;
    }
    bool PhoneBookEntries(TNames& names) override {
        names = {"Home ISP", "Office"};
        return true;
    }
    void Interrupt() override {
        std::lock_guard lock(lock_);
        interrupted_ = true;
        changed_.notify_all();
    }
    void Release() {
        std::lock_guard lock(lock_);
        hold = false;
        changed_.notify_all();
    }
    void WaitForCalls(int n) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return calls >= n; });
    }
    int Calls() {
        std::lock_guard lock(lock_);
        return calls;
    }

    bool ok = true;
    bool hold = false;
    TNames up = {"Home ISP"};
    int calls = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool interrupted_ = false;
};

struct DialUpGate : ::testing::Test {
    TDialUpGate::Clock::time_point now{};
    TScriptedService* service = new TScriptedService;
    TDialUpGate gate{std::unique_ptr<TDialUpService>(service), 5s, [this] { return now; }};

    // Outcome of one list: the names, or nullopt for a failure.
    std::optional<TNames> List() {
        TNames names{"stale"};
        if (!gate.ActiveConnections(names)) {
            EXPECT_TRUE(names.empty());
            return std::nullopt;
        }
        return names;
    }
};

TEST_F(DialUpGate, FailureIsRememberedBrieflyAndSuccessIsNot) {
    EXPECT_EQ(List(), TNames{"Home ISP"});
    EXPECT_EQ(List(), TNames{"Home ISP"});
    EXPECT_EQ(service->Calls(), 2) << "a success is read afresh each time";

    service->ok = false;
    EXPECT_EQ(List(), std::nullopt);
    service->ok = true;
    now += 4900ms;
    EXPECT_EQ(List(), std::nullopt) << "the failure is remembered";
    EXPECT_EQ(service->Calls(), 3);
    now += 100ms;
    EXPECT_EQ(List(), TNames{"Home ISP"}) << "then the service is asked again";
    EXPECT_EQ(service->Calls(), 4);

    // A later failure counts from its own time, the success having forgotten the first.
    service->ok = false;
    now += 1s;
    EXPECT_EQ(List(), std::nullopt);
    now += 4s;
    EXPECT_EQ(List(), std::nullopt);
    EXPECT_EQ(service->Calls(), 5);
}

TEST_F(DialUpGate, CallersThatArriveMeanwhileTakeTheListUnderWay) {
    service->hold = true;
    auto first = std::async(std::launch::async, [&] { return List(); });
    service->WaitForCalls(1);
    auto second = std::async(std::launch::async, [&] { return List(); });
    // The second caller is waiting on the gate, not the service, once it got there.
    std::this_thread::sleep_for(100ms);
    service->Release();
    EXPECT_EQ(first.get(), TNames{"Home ISP"});
    EXPECT_EQ(second.get(), TNames{"Home ISP"});
    EXPECT_EQ(service->Calls(), 1);
}

TEST_F(DialUpGate, InterruptReleasesEveryCallerAndLaterOnesFail) {
    service->hold = true;
    auto first = std::async(std::launch::async, [&] { return List(); });
    service->WaitForCalls(1);
    auto second = std::async(std::launch::async, [&] { return List(); });
    gate.Interrupt();
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(second.get(), std::nullopt);
    EXPECT_EQ(List(), std::nullopt);
    EXPECT_EQ(service->Calls(), 1);
    TNames book{"stale"};
    EXPECT_FALSE(gate.PhoneBookEntries(book));
    EXPECT_TRUE(book.empty());
}

TEST(DialUpGateBook, PhoneBookPassesThrough) {
    TDialUpGate gate(std::make_unique<TScriptedService>());
    TNames book;
    ASSERT_TRUE(gate.PhoneBookEntries(book));
    EXPECT_EQ(book, (TNames{"Home ISP", "Office"}));
}

}  // namespace
}  // namespace courlane
