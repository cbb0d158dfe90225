#include "file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "file_replace_sys.h"

namespace courlane {

using file_replace_sys::InPlaceWhereFolderRefuses;
using file_replace_sys::kTempSuffixLength;
using file_replace_sys::SplitPath;
using file_replace_sys::TempPrefix;
using file_replace_sys::WriteInPlace;

const char file_replace_sys::kDelimiters[] = "/";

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

// Removes the temporary files of ours beside path that no save holds any more: files of
// this user, named as CreateTemp names them, that nobody has locked (a save locks its
// temporary file until it is renamed, and the lock dies with a killed save).
void RemoveStaleTemps(const std::string& path) {
    std::string dir, base;
    SplitPath(path, dir, base);
    const std::string prefix = TempPrefix(base);
    DIR* folder = ::opendir(dir.empty() ? "." : dir.c_str());
    if (folder == nullptr)
        return;
    const int dirFd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTempSuffixLength ||
            name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const int fd = ::openat(dirFd, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(folder);
}

// Creates a new, empty file beside path (O_EXCL, so never someone else's), locked for as
// long as it is open; gives its fd.
int CreateTemp(const std::string& path, std::string& tempPath) {
    std::string dir, base;
    SplitPath(path, dir, base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = file_replace_sys::TempName(dir, base);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
        if (fd < 0)
            continue;
        // Another save's clean-up may have taken it between open and lock: try another name.
        struct stat mine {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
            ::stat(tempPath.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Whether others than the real user may write the folder that holds path: its group or
// everyone has the write permission, or it belongs to another user than root.
bool InSharedFolder(const std::string& path) {
    std::string dir, base;
    SplitPath(path, dir, base);
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0)
        return true;  // unknown: the careful answer
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::getuid() && st.st_uid != 0);
}

// Whether the file or link st, named path, belongs to another user in a shared folder.
bool ForeignInSharedFolder(const std::string& path, const struct stat& st) {
    return st.st_uid != ::getuid() && InSharedFolder(path);
}

// Follows the symbolic links at path one at a time to the file they name, which may not
// exist yet; a link or file of another user in a folder others may write stops it.
int ResolveOwnPath(const std::string& start, std::string& path) {
    path = start;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;  // a missing file is created there
        if (ForeignInSharedFolder(path, st))
            return kForeignFileError;
        if (!S_ISLNK(st.st_mode))
            return 0;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) >= target.size())
            return ENAMETOOLONG;  // it changed under us
        target.resize(static_cast<size_t>(n));
        std::string dir, base;
        SplitPath(path, dir, base);
        path = !target.empty() && target[0] == '/' ? target : dir + target;
    }
    return ELOOP;
}

}  // namespace

// Writes content into path's own inode: room for all of it first, so that a full disk or
// a quota leaves the old content as it was; then the bytes, then the old tail cut off.
int file_replace_sys::WriteInPlace(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode))
        err = EINVAL;
    if (err == 0 && ForeignInSharedFolder(path, st))
        err = kForeignFileError;  // swapped in since the check
    if (err == 0 && !content.empty())
        err = ::posix_fallocate(fd, 0, static_cast<off_t>(content.size()));
    if (err == 0)
        err = WriteAll(fd, content);
    if (err == 0 && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

// No right to create or rename in the folder, or a file mounted over (rename gives EBUSY).
bool file_replace_sys::FolderRefuses(int err) {
    return err == EACCES || err == EPERM || err == EBUSY;
}

int ReplaceFile(const std::string& linkOrPath, const std::string& content) {
    // A symbolic link stays a link: its target is the file replaced.
    std::string path;
    if (const int err = ResolveOwnPath(linkOrPath, path); err != 0)
        return err;
    struct stat old {};
    const bool hadOld = ::stat(path.c_str(), &old) == 0;
    // Renaming needs only the folder; the file's own mode, owner and ACL say whether
    // the user may change it.
    if (hadOld && ::access(path.c_str(), W_OK) != 0)
        return errno;
    RemoveStaleTemps(path);

    std::string tempPath;
    const int fd = CreateTemp(path, tempPath);
    if (fd < 0)
        return InPlaceWhereFolderRefuses(errno, hadOld, path, content);
    // Only root gives a file away, and a user may only choose a group of their own:
    // where the new file cannot take the old one's owner and group, writing into the
    // old inode keeps them.
    if (hadOld && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        return WriteInPlace(path, content);
    }
    int err = hadOld && ::fchmod(fd, old.st_mode & 07777) != 0 ? errno : 0;
    if (err == 0)
        err = WriteAll(fd, content);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (err == 0 && ::rename(tempPath.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(tempPath.c_str());
    ::close(fd);  // after the rename: the lock marks the file as in use until then
    return InPlaceWhereFolderRefuses(err, hadOld, path, content);
}

int ReadFilePieces(const std::string& path, const std::function<bool(std::string_view)>& take,
                   bool& opened) {
    opened = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    opened = true;
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0 || !take(std::string_view(buf, static_cast<size_t>(n))))
            break;
    }
    ::close(fd);
    return err;
}

bool IsMissingFileError(int err) {
    return err == ENOENT || err == ENOTDIR;
}

int CreateIfMissing(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MayWrite(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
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

}  // namespace courlane
