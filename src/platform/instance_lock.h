// The lock that keeps a second instance of the program from starting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace courlane {

// What a held lock is kept as: a file descriptor on Linux, a mutex HANDLE on Windows, each
// stored in an integer wide enough for either.
using TLockHandle = std::intptr_t;
// No lock: neither a descriptor nor a handle that a mutex is ever given.
inline constexpr TLockHandle kNoLock = -1;

// Linux: an exclusive flock on a file, held until the object dies or the process ends;
// the kernel drops it when its holder dies, however it dies. Windows: a named mutex,
// owned until the object dies or the process ends; one whose holder died is abandoned
// and taken by the next instance.
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock without waiting. False only when someone else holds it; when it
    // cannot be had for any other reason, this instance may still run: the result is true
    // and Held() stays false. A second call while held is true.
    // Linux: path is the lock file. Its folder is made to exist, private to the user
    // (created 0700; a folder of ours with a lax mode is made 0700); the file is created
    // 0600, and one that is not the user's is replaced. A folder that is not the user's
    // gives no lock.
    // Windows: path is the mutex's name; a mutex whose holder died is taken.
    bool TryAcquire(const std::string& path);
    // Whether this object holds the lock.
    bool Held() const { return Lock != kNoLock; }

private:
    // The locked file's descriptor, or the owned mutex; kNoLock when nothing is held.
    TLockHandle Lock = kNoLock;
};

// How a start that found the lock held goes on.
enum class EStartTurn {
    Run,     // the lock is this instance's now: the other one has ended
    Shown,   // the running instance took the request to show its window
    GaveUp,  // neither within the wait: the other one holds the lock and does not answer
};

// The longest a start waits for an instance that is ending, or that does not answer.
inline constexpr std::chrono::seconds kStartTurnWait{10};

// Takes the lock at path for this instance. While another instance holds it, asks that one to
// show its window: ask(deadline) is true once it took the request, false when it could not be
// reached or ended the exchange without taking it (it is ending, or not yet listening); it
// returns by the deadline. Between two asks the lock is tried again, until wait has passed.
EStartTurn TakeStartTurn(TInstanceLock& lock, const std::string& path,
                         const std::function<bool(std::chrono::steady_clock::time_point)>& ask,
                         std::chrono::milliseconds wait = kStartTurnWait);

// Where the lock lives. Linux, the one place that names the user's private folder for
// the running instance: $XDG_RUNTIME_DIR/VdCourlane.lock when that is an absolute path
// to a folder of the user's that nobody else may enter (the session's folder is never
// changed); else ${XDG_CACHE_HOME:-$HOME/.cache}/courlane/VdCourlane.lock. Windows: the
// mutex name "VdCourlane".
std::string InstanceLockPath();

}  // namespace courlane
