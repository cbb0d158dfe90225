// Helpers shared by the settings and system tests: temporary folders, whole files,
// and a mount namespace of the test's own.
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace courlane::test {

// A fresh folder under /tmp, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/courlane-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // Mounts a test left inside (private to this process) come off before removal.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
            ::umount2(e.path().c_str(), MNT_DETACH);
        }
        ::umount2(path_.c_str(), MNT_DETACH);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;  // the folder's absolute path
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names in dir, so a test can see that no temporary file was left behind.
inline std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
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
