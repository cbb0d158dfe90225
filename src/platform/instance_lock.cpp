#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace courlane {

TInstanceLock::~TInstanceLock() {
    if (Fd >= 0) {
        close(Fd);  // closing the only descriptor drops the lock
    }
}

bool TInstanceLock::TryAcquire(const std::string& path) {
    if (Fd >= 0) {
        return true;
    }
    // Read-only is enough for flock, and still opens a file left without write
    // permission. Close-on-exec keeps programs we launch from inheriting the lock.
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return true;  // no lock to be had: like a failed wait, the instance runs
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        Fd = fd;
        return true;
    }
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return !busy;
}

std::string InstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        std::string dir = runtime;
        if (dir.back() != '/') {
            dir += '/';
        }
        return dir + "VdCourlane.lock";
    }
    return "/tmp/VdCourlane-" + std::to_string(getuid()) + ".lock";
}

}  // namespace courlane
