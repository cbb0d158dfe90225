// The handover of the hint and the upstream label from relay threads to the window's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <thread>
#include <vector>

#include "status_handover.h"

namespace courlane {
namespace {

using namespace std::chrono_literals;

struct Shown {
    explicit Shown(std::chrono::milliseconds interval)
        : handover(
              nullptr, [this](const TStatusHandover::TChange& c) { changes.push_back(c); },
              interval) {}
    // Runs the loop until there are count updates; false after 10 s.
    bool WaitFor(size_t count) {
        QElapsedTimer clock;
        clock.start();
        while (changes.size() < count && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return changes.size() >= count;
    }

    std::vector<TStatusHandover::TChange> changes;  // every update, in order
    TStatusHandover handover;                       // the object tested
};

TEST(StatusHandover, BurstFromAnotherThreadShowsFewUpdatesInOrderEndingWithTheLatest) {
    Shown shown(50ms);
    constexpr int kCount = 20000;
    QElapsedTimer clock;
    clock.start();
    std::thread relay([&] {
        for (int i = 1; i <= kCount; ++i)
            shown.handover.SetHint(QString::number(i));
    });
    while (shown.changes.empty() || shown.changes.back().hint != QString::number(kCount)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_LT(clock.elapsed(), 20000) << "the latest hint never showed";
    }
    relay.join();

    int last = 0;
    for (const auto& change : shown.changes) {
        ASSERT_TRUE(change.hint && !change.upstream);
        EXPECT_GT(change.hint->toInt(), last);  // never an older hint after a newer one
        last = change.hint->toInt();
    }
    // One update at once, then at most one per interval.
    EXPECT_LE(shown.changes.size(), size_t(clock.elapsed() / 50 + 2));
    EXPECT_LT(shown.changes.size(), size_t(kCount));
}

TEST(StatusHandover, FirstChangeAfterAQuietMomentShowsAtOnceAndChangesMerge) {
    Shown shown(1s);
    shown.handover.SetUpstream("mx.example.org");
    QCoreApplication::processEvents();  // one pass of the loop, no waiting
    ASSERT_EQ(shown.changes.size(), 1u);
    EXPECT_EQ(shown.changes[0].upstream, "mx.example.org");
    EXPECT_FALSE(shown.changes[0].hint);

    // Within the interval: the changes wait, merge, and the last value of each part wins.
    shown.handover.SetHint("1 open");
    shown.handover.SetUpstream("mx2.example.org");
    shown.handover.SetHint("0 open");
    shown.handover.SetUpstream(QString());  // the last connection closed
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.changes.size(), 1u);
    ASSERT_TRUE(shown.WaitFor(2));
    EXPECT_EQ(shown.changes[1].hint, "0 open");
    EXPECT_EQ(shown.changes[1].upstream, QString());

    // Flush shows what waits without the interval, and the update already asked for is spent.
    shown.handover.SetHint("2 open");
    shown.handover.Flush();
    ASSERT_EQ(shown.changes.size(), 3u);
    EXPECT_EQ(shown.changes[2].hint, "2 open");
    QTest::qWait(1300);
    EXPECT_EQ(shown.changes.size(), 3u);
}

}  // namespace
}  // namespace courlane
