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

    // Takes the lock on path (the file is created 0600 if missing) without
    // waiting. False only when someone else holds it. When the file cannot be
    // opened or locked for any other reason this instance may still run: the
    // result is true and Held() stays false. A second call while held is true.
    bool TryAcquire(const std::string& path);
    // Whether this object holds the lock.
    bool Held() const { return Fd >= 0; }

private:
    // Descriptor of the locked file, -1 when nothing is held.
    int Fd = -1;
};

// $XDG_RUNTIME_DIR/VdCourlane.lock, or /tmp/VdCourlane-<uid>.lock when
// XDG_RUNTIME_DIR is unset or empty.
std::string InstanceLockPath();

}  // namespace courlane
