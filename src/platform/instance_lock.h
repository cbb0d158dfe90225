// The lock that keeps a second instance of the program from starting.
#pragma once

#include <string>

namespace courlane {

// An exclusive flock on a file, held until the object dies or the process
// ends; the kernel drops it when its holder dies, however it dies.
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock on path without waiting. Its folder is made to exist, private
    // to the user (created 0700; a folder of ours with a lax mode is made 0700); the
    // file is created 0600, and one that is not the user's is replaced. False only
    // when someone else holds the lock. When the folder is not the user's, or the file
    // cannot be opened or locked for any other reason, this instance may still run:
    // the result is true and Held() stays false. A second call while held is true.
    bool TryAcquire(const std::string& path);
    // Whether this object holds the lock.
    bool Held() const { return Fd >= 0; }

private:
    // Descriptor of the locked file, -1 when nothing is held.
    int Fd = -1;
};

// Where the lock lives, the one place that names the user's private folder for the
// running instance: $XDG_RUNTIME_DIR/VdCourlane.lock when that is an absolute path to
// a folder of the user's that nobody else may enter (the session's folder is
// never changed); else
// ${XDG_CACHE_HOME:-$HOME/.cache}/courlane/VdCourlane.lock.
std::string InstanceLockPath();

}  // namespace courlane
