// Helpers shared by the settings, system and base tests: temporary folders and whole
// files; on Linux also a mount namespace of the test's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace courlane::test {

// A path from UTF-8 text, and back.
inline std::filesystem::path PathOf(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace courlane::test

#ifdef _WIN32
#include "test_support_win32.h"
#else
#include "test_support_unix.h"
#endif

namespace courlane::test {

// A fresh folder (under /tmp on Linux, the user's temporary folder on Windows), removed
// with its contents at the end of the test.
class TempDir {
public:
    TempDir() : path_(MakeTempFolder()) {}
    ~TempDir() {
        DropMountsIn(path_);
        std::error_code ec;
        std::filesystem::remove_all(PathOf(path_), ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;  // the folder's absolute path
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Puts the file's modification time in the past, so that a rewrite shows.
inline void Age(const std::string& path) {
    const auto p = PathOf(path);
    std::filesystem::last_write_time(
        p, std::filesystem::last_write_time(p) - std::chrono::hours(24 * 365));
}

// Names in dir, so a test can see that no temporary file was left behind.
inline std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(PathOf(dir))) {
        names.push_back(TextOf(e.path().filename()));
    }
    return names;
}

}  // namespace courlane::test
