#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_replace.h"
#include "user_folders.h"

namespace courlane {

namespace {

// The folder part of path, without its trailing "/".
std::string LockFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes dir (and its missing parents, 0700) exist; true when it is then a folder of this
// user's that only this user can enter. A folder of ours with a lax mode is made private;
// one of another user's is not trusted.
bool MakePrivateDir(const std::string& dir) {
    MakeDirs(dir);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

// Opens path for the lock without following a link; -1 unless it is a plain file of ours.
int OpenOwnFile(const std::string& path, int extraFlags) {
    int fd;
    do {
        fd = ::open(path.c_str(),
                    O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | extraFlags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TInstanceLock::~TInstanceLock() {
    if (Lock != kNoLock) {
        close(static_cast<int>(Lock));  // closing the only descriptor drops the lock
    }
}

bool TInstanceLock::TryAcquire(const std::string& path) {
    if (Lock != kNoLock) {
        return true;
    }
    // Without a folder of our own, or a lock file of our own, there is no lock to be
    // had: like a failed wait, the instance runs.
    if (!MakePrivateDir(LockFolderOf(path))) {
        return true;
    }
    // Read-only is enough for flock, and still opens a file left without write
    // permission. Close-on-exec keeps programs we launch from inheriting the lock.
    int fd = OpenOwnFile(path, 0);
    if (fd < 0) {
        // Not ours (or not a file): our folder lets us put a file of our own there.
        ::unlink(path.c_str());
        fd = OpenOwnFile(path, O_EXCL);
        if (fd < 0) {
            return true;
        }
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        Lock = fd;
        return true;
    }
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return !busy;
}

std::string InstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string dir = runtime;
        while (dir.size() > 1 && dir.back() == '/') {
            dir.pop_back();
        }
        if (IsPrivateFolder(dir)) {
            return dir + "/VdCourlane.lock";
        }
    }
    // No private runtime folder: a folder of the user's own under the cache folder,
    // never a predictable name in a folder that everyone may write.
    return XdgUserDir("XDG_CACHE_HOME", ".cache") + "/courlane/VdCourlane.lock";
}

}  // namespace courlane
