/*
 * Checks TDialUpGate against a scripted TDialUpService. Each test runs for both lists, the active
 * connections and the phone book. The gate reads time from an injected clock, so the 5-second
 * memory of a failure is tested by moving now by hand, and a success must be fetched afresh each
 * time. TScriptedService counts calls under a mutex and, when hold is set, keeps each call
 * waiting. This lets the tests observe callers that arrive while a list is being fetched, and the
 * effect of Interrupt.
 */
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
    bool ActiveConnections(TNames& names) override { return Answer(names, up); }
    bool PhoneBookEntries(TNames& names) override { return Answer(names, book); }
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
    TNames book = {"Home ISP", "Office"};
    int calls = 0;

private:
    // The call is counted and announced before waiting, so WaitForCalls sees a held call as
    // started. A failure returns without touching names.
    bool Answer(TNames& names, const TNames& list) {
        std::unique_lock lock(lock_);
        ++calls;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold || interrupted_; });
        if (interrupted_ || !ok)
            return false;
        names = list;
        return true;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool interrupted_ = false;
};

// Each test runs for both lists: the active connections (false) and the phone book (true).
struct DialUpGate : ::testing::TestWithParam<bool> {
    // The gate reads time only from here, so time moves only when a test moves it.
    TDialUpGate::Clock::time_point now{};
    // Members are initialized in declaration order, so now and service exist before gate is built
    // from them. The gate owns the service, and the fixture keeps only a raw pointer to it.
    TScriptedService* service = NewService();
    TDialUpGate gate{std::unique_ptr<TDialUpService>(service), 5s, [this] { return now; }};

    // A service whose list under test is {"Home ISP"}.
    TScriptedService* NewService() {
        auto* s = new TScriptedService;
        // With the book equal to the active list, one expected value serves both parameters.
        s->book = {"Home ISP"};
        return s;
    }
    // Outcome of one list: the names, or nullopt for a failure.
    std::optional<TNames> List() {
        // The names start as "stale" so a failure must be seen to clear them.
        TNames names{"stale"};
        const bool ok = GetParam() ? gate.PhoneBookEntries(names) : gate.ActiveConnections(names);
        if (!ok) {
            EXPECT_TRUE(names.empty());
            return std::nullopt;
        }
        return names;
    }
};

INSTANTIATE_TEST_SUITE_P(BothLists, DialUpGate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Book" : "Active"; });

// Trace: the failure at t=0 makes call 3. At 4900 ms the failure is still remembered and no call
// is made. At 5000 ms call 4 succeeds. The failure at 6000 ms is call 5, and at 10000 ms it is
// only 4 s old, so the count stays 5.
TEST_P(DialUpGate, FailureIsRememberedBrieflyAndSuccessIsNot) {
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

TEST_P(DialUpGate, CallersThatArriveMeanwhileTakeTheListUnderWay) {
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

TEST_P(DialUpGate, InterruptReleasesEveryCallerAndLaterOnesFail) {
    service->hold = true;
    auto first = std::async(std::launch::async, [&] { return List(); });
    service->WaitForCalls(1);
    auto second = std::async(std::launch::async, [&] { return List(); });
    gate.Interrupt();
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(second.get(), std::nullopt);
    // After Interrupt, both waiting callers and any later caller fail, and no further call reaches
    // the service.
    EXPECT_EQ(List(), std::nullopt);
    EXPECT_EQ(service->Calls(), 1);
    TNames other{"stale"};
    // The other list fails too after Interrupt.
    EXPECT_FALSE(GetParam() ? gate.ActiveConnections(other) : gate.PhoneBookEntries(other));
    EXPECT_TRUE(other.empty());
}

TEST(DialUpGateLists, AFailedListLeavesTheOtherOneAlone) {
    auto* service = new TScriptedService;
    // This gate gets only the service, so it uses its default window and clock. The immediate
    // retry of the book is expected to fail from memory.
    TDialUpGate gate{std::unique_ptr<TDialUpService>(service)};
    TNames names;
    service->ok = false;
    EXPECT_FALSE(gate.PhoneBookEntries(names));
    service->ok = true;
    EXPECT_TRUE(gate.ActiveConnections(names));
    EXPECT_EQ(names, TNames{"Home ISP"});
    EXPECT_FALSE(gate.PhoneBookEntries(names)) << "the book's failure is remembered";
}

TEST(DialUpGateBook, PhoneBookPassesThrough) {
    TDialUpGate gate(std::make_unique<TScriptedService>());
    TNames book;
    ASSERT_TRUE(gate.PhoneBookEntries(book));
    // The book's two entries come back unchanged.
    EXPECT_EQ(book, (TNames{"Home ISP", "Office"}));
}

}  // namespace
}  // namespace courlane
