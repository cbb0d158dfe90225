#include "instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_replace.h"

namespace courlane {

namespace {

// Whether path is a folder of this user's that no one else may enter.
bool IsPrivateDir(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The folder part of path, without its trailing "/".
std::string FolderOf(const std::string& path) {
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

// The user's home folder: $HOME, else the password database.
std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

}  // namespace

TInstanceLock::~TInstanceLock() {
    if (Fd >= 0) {
        close(Fd);  // closing the only descriptor drops the lock
    }
}

bool TInstanceLock::TryAcquire(const std::string& path) {
    if (Fd >= 0) {
        return true;
    }
    // Without a folder of our own, or a lock file of our own, there is no lock to be
    // had: like a failed wait, the instance runs.
    if (!MakePrivateDir(FolderOf(path))) {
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
        Fd = fd;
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
        if (IsPrivateDir(dir)) {
            return dir + "/VdCourlane.lock";
        }
    }
    // No private runtime folder: a folder of the user's own under the cache folder,
    // never a predictable name in a folder that everyone may write.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string cacheDir =
        cache != nullptr && cache[0] == '/' ? cache : HomeDir() + "/.cache";
    return cacheDir + "/courlane/VdCourlane.lock";
}

}  // namespace courlane
