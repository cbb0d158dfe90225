// The listener's idle-session check: the owner's timer, and the end of the connections that
// read nothing for SessionTimeout minutes.
#include "listener.h"

namespace courlane {

// Negative minutes raise. The old timer is dropped first so that only one runs. Zero, or a missing
// CreateTimer, leaves the check without a timer.
void TTcpListener::SetSessionTimeout(int minutes) {
    if (minutes < 0) {
        throw EGeneralError("Invliad SessionTimeout value.");
    }
    idleTimer_.reset();
    if (minutes > 0 && CreateTimer) {
        idleTimer_ = CreateTimer(SessionCheckIntervalMs, [this] { CheckSessionTimeouts(); });
    }
    sessionTimeout_ = minutes;
}

void TTcpListener::CheckSessionTimeouts(TTcpServer::Clock::time_point now) {
    if (sessionTimeout_ <= 0) {
        return;
    }
    const auto limit = std::chrono::minutes(sessionTimeout_);
    std::vector<TTcpServerThread*> expired;
    auto& list = Threads.LockList();
    try {
        // Walking backwards means that erasing entry i leaves the entries still to visit in place.
        for (size_t i = list.size(); i-- > 0;) {
            TTcpServerThread* thread = list[i];
            TTcpServer& connection = *thread->Connection;
            // A connection whose handler is already running is skipped, so OnSessionTimeout never
            // runs twice at once for it.
            if (now - connection.LastActivity() < limit || connection.InTimeoutHandler) {
                continue;
            }
            bool keepAlive = false;
            if (OnSessionTimeout) {
                connection.InTimeoutHandler = true;
                try {
                    OnSessionTimeout(thread, keepAlive);
                } catch (...) {
                    connection.InTimeoutHandler = false;
                    throw;
                }
                connection.InTimeoutHandler = false;
            }
            // keepAlive restarts the idle time from now. Otherwise the thread leaves the list here
            // and is released only after the lock is dropped.
            if (keepAlive) {
                connection.SetLastActivity(now);
            } else {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                expired.push_back(thread);
            }
        }
    } catch (...) {
        // Threads already taken off the list are still released before the exception goes on.
        Threads.UnlockList();
        for (TTcpServerThread* thread : expired) {
            ReleaseConnectionThread(thread);
        }
        throw;
    }
    Threads.UnlockList();
    for (TTcpServerThread* thread : expired) {
        ReleaseConnectionThread(thread);
    }
}

}  // namespace courlane
