// The number of platform threads of this process, for the thread-pool tests.
#pragma once

#include <thread>

namespace courlane::test {

// Platform threads of this process now, as the system counts them.
int PlatformThreadCount();

// Platform threads of this process, once a sanitizer's helper thread, started with the first
// thread, runs.
inline int TaskCount() {
    static const bool warm = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warm;
    return PlatformThreadCount();
}

}  // namespace courlane::test
