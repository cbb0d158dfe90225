// The Windows side of the test helpers: temporary folders in the user's temporary folder.
#pragma once

#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

namespace courlane::test {

// A new folder in the user's temporary folder, named at random.
inline std::string MakeTempFolder() {
    std::random_device rd;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path dir = base / ("courlane-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(dir))
            return TextOf(dir);
    }
}

// Which file path names and when it was last written: equal before and after a call only
// when the call neither replaced nor wrote it.
inline std::string FileIdentity(const std::string& path) {
    const HANDLE h = ::CreateFileW(PathOf(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    if (!ok)
        return "none";
    return std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow) + "@" +
           std::to_string(info.ftLastWriteTime.dwHighDateTime) + "." +
           std::to_string(info.ftLastWriteTime.dwLowDateTime);
}

// Nothing is mounted on Windows.
inline void DropMountsIn(const std::string&) {}

}  // namespace courlane::test
