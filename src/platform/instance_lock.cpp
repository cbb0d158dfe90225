/*
 * Runs the start-up loop. Each round tries the lock, then asks the running instance to show its
 * window, then sleeps for at most one step, until the lock is taken, the request is accepted or
 * the wait runs out.
 */
#include "instance_lock.h"

#include <algorithm>
#include <thread>

namespace courlane {

namespace {

// How long a start rests between two tries of the lock.
constexpr std::chrono::milliseconds kRetryStep{50};

}  // namespace

EStartTurn TakeStartTurn(TInstanceLock& lock, const std::string& path,
                         const std::function<bool(std::chrono::steady_clock::time_point)>& ask,
                         std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so the asks and the sleeps all share one wait budget.
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        if (lock.TryAcquire(path))
            return EStartTurn::Run;
        if (ask(deadline))
            return EStartTurn::Shown;
        const Clock::time_point now = Clock::now();
        // One last try at the deadline catches a holder that ended during the final ask.
        if (now >= deadline)
            return lock.TryAcquire(path) ? EStartTurn::Run : EStartTurn::GaveUp;
        // The sleep is capped by the time left, so with 20 ms left it sleeps 20 ms rather than 50.
        std::this_thread::sleep_for(std::min<Clock::duration>(kRetryStep, deadline - now));
    }
}

}  // namespace courlane
