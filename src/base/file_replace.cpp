#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace courlane {

namespace {

// Writes all of data to fd, retrying short writes; 0 or the errno.
int WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Creates a new, empty file beside path (O_EXCL, so never someone else's); gives its fd.
int CreateTemp(const std::string& path, std::string& tempPath) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device rd;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += kDigits[rd() % 36];
        tempPath = dir + "." + base + ".tmp-" + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Truncates path and writes content into the same inode.
int WriteInPlace(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = WriteAll(fd, content);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

}  // namespace

int ReplaceFile(const std::string& linkOrPath, const std::string& content,
                const TReplaceOptions& options) {
    // A symbolic link stays a link: its target is the file replaced.
    std::string path = linkOrPath;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* target = ::realpath(path.c_str(), nullptr);
        if (target != nullptr) {
            path = target;
            std::free(target);
        }
    }
    struct stat old {};
    const bool hadOld = ::stat(path.c_str(), &old) == 0;

    std::string tempPath;
    const int fd = CreateTemp(path, tempPath);
    if (fd < 0)
        return errno;
    if (hadOld && options.keepOwner && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only root gives a file away; writing into the old inode keeps its owner.
        ::close(fd);
        ::unlink(tempPath.c_str());
        return WriteInPlace(path, content);
    }
    int err = hadOld && ::fchmod(fd, old.st_mode & 07777) != 0 ? errno : 0;
    if (err == 0)
        err = WriteAll(fd, content);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tempPath.c_str(), path.c_str()) == 0)
        return 0;
    if (err == 0)
        err = errno;
    ::unlink(tempPath.c_str());
    // A file mounted over (a container's /etc/hosts) cannot be renamed onto: write into it.
    if (err == EBUSY && options.inPlaceOnBusy)
        return WriteInPlace(path, content);
    return err;
}

int ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return err;
}

int MakeDirs(const std::string& dir) {
    if (dir.empty())
        return 0;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const size_t end = dir.find_last_not_of('/');
    if (end == std::string::npos)
        return 0;  // only slashes: the root
    const size_t slash = dir.rfind('/', end);
    if (slash != std::string::npos && slash > 0) {
        const int err = MakeDirs(dir.substr(0, slash));
        if (err != 0)
            return err;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

std::string FileErrorText(const std::string& what, const std::string& path, int err) {
    char buf[256];
    const char* text = ::strerror_r(err, buf, sizeof buf);  // the GNU form, safe on any thread
    return what + " " + path + ": " + text;
}

}  // namespace courlane
