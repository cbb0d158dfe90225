#include "connection_log_win32.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "connection_log_sys.h"
#include "handle_write_win32.h"
#include "known_folder_win32.h"
#include "local_time.h"
#include "wide_text.h"

namespace courlane {

namespace {

// The folder's name under the user's local application data, and the file's in it.
constexpr char kLogFolder[] = "Courlane";
constexpr char kLogName[] = "courlane.log";

// The log file for this user: %LOCALAPPDATA%\Courlane\courlane.log, or "" without that folder.
std::string UserLogPath() {
    const std::string local = KnownFolderPath(FOLDERID_LocalAppData);
    return local.empty() ? std::string() : local + "\\" + kLogFolder + "\\" + kLogName;
}

// Opens the file to add to it; others may read, rename or delete it meanwhile.
HANDLE OpenForAppend(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One writer at a time, so that lines never mix and the file turns over once.
std::mutex& LogFileLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::string OlderLogPath(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ".old";
    return path.substr(0, dot) + ".old" + path.substr(dot);
}

bool AppendLogLine(const std::string& path, const std::string& line, unsigned long long cap) {
    const std::string bytes = line + "\r\n";
    const std::wstring wide = Widen(path);
    std::lock_guard guard(LogFileLock());
    HANDLE file = OpenForAppend(wide);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        const size_t slash = wide.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            CreateDirectoryW(wide.substr(0, slash).c_str(), nullptr);
        file = OpenForAppend(wide);
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) + bytes.size() > cap) {
        // Full: this file becomes the older copy (the one before goes), and a new one begins.
        CloseHandle(file);
        MoveFileExW(wide.c_str(), Widen(OlderLogPath(path)).c_str(), MOVEFILE_REPLACE_EXISTING);
        file = OpenForAppend(wide);
        if (file == INVALID_HANDLE_VALUE)
            return false;
    }
    const bool written = WriteWholeHandle(file, bytes);
    CloseHandle(file);
    return written;
}

std::string LocalTimeStamp(std::time_t when) {
    std::tm local = LocalTime(when);
    char stamp[40];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // The C library's %z gives the zone's name here: the offset is the local time read as UTC,
    // less the time itself.
    const long long offset = static_cast<long long>(_mkgmtime(&local)) - when;
    const long long minutes = std::llabs(offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02lld%02lld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(stamp, length) + zone;
}

void WriteErrLine(const std::string& text) {
    // A program started from the desktop has no standard error: the log file keeps the line.
    // One given by the starter (a command prompt, a test) gets it too.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE)
        WriteWholeHandle(err, text + "\r\n");
    static const std::string path = UserLogPath();
    if (!path.empty())
        AppendLogLine(path, text);  // a log that cannot be written costs the relay nothing
}

std::string LogPlace() {
    return std::string("%LOCALAPPDATA%\\") + kLogFolder + "\\" + kLogName;
}

}  // namespace courlane
