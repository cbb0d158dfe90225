// A time limit on a wait that may take several polls.
#pragma once

#include <chrono>

namespace courlane {

// The time left of a limit that starts when it is made, as a poll's timeout.
class TWaitLimit {
public:
    using Clock = std::chrono::steady_clock;

    // limitMs: the whole wait's limit; -1 for none.
    explicit TWaitLimit(int limitMs)
        : limitMs_(limitMs), deadline_(Clock::now() + std::chrono::milliseconds(limitMs)) {}

    // Milliseconds left: 0 once the limit has passed, -1 without a limit.
    int LeftMs() const {
        if (limitMs_ < 0) {
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    // Whether there is a limit and it has passed.
    bool Passed() const { return limitMs_ >= 0 && Clock::now() >= deadline_; }

private:
    int limitMs_;                 // the limit as given
    Clock::time_point deadline_;  // when it passes
};

}  // namespace courlane
