// The Linux side of the test helpers: temporary folders under /tmp and private mounts.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace courlane::test {

// A new folder under /tmp, private to this user.
inline std::string MakeTempFolder() {
    char tmpl[] = "/tmp/courlane-test-XXXXXX";
    return ::mkdtemp(tmpl);
}

// Mounts a test left inside the folder (private to this process) come off before removal.
inline void DropMountsIn(const std::string& path) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
        ::umount2(e.path().c_str(), MNT_DETACH);
    }
    ::umount2(path.c_str(), MNT_DETACH);
}

// Which file path names and when it was last written: equal before and after a call only
// when the call neither replaced nor wrote it.
inline std::string FileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "none";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "@" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Puts this process in a mount namespace of its own, once; gives "" or why it could not.
// Mounts made afterwards vanish with the process and are never seen by the machine.
inline std::string EnterPrivateMounts() {
    static const std::string reason = []() -> std::string {
        if (::geteuid() != 0)
            return "needs root for a private mount namespace";
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("making mounts private: ") + std::strerror(errno);
        }
        return "";
    }();
    return reason;
}

// Bind-mounts path onto itself read-only; "" or the reason it failed.
inline std::string MountReadOnly(const std::string& path) {
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return std::string("read-only bind mount: ") + std::strerror(errno);
    }
    return "";
}

}  // namespace courlane::test
