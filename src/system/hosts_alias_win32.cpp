/*
 * Finds the hosts file on Windows. The platform id that GetVersionExW reports picks a family text,
 * and HostsPathFor joins the Windows folder with that family's place for the hosts file.
 */
#include <windows.h>

#include "folder_path.h"
#include "hosts_alias.h"
#include "hosts_alias_win32.h"
#include "text_util.h"
#include "wide_text.h"

namespace courlane {

std::string GetWindowsFamily() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExW(&info))
        return std::string();
    switch (info.dwPlatformId) {
        case VER_PLATFORM_WIN32s:
            return "W31";
        case VER_PLATFORM_WIN32_WINDOWS:
            return "WIN95";
        case VER_PLATFORM_WIN32_NT:
            return "WINNT";
        default:
            return std::string();
    }
}

std::string HostsPathFor(const std::string& windowsDir, const std::string& family) {
    const std::string dir = DirWithDelimiter(Trim(windowsDir));
    // rfind at position 0 tests for a prefix, so "WIN95" gives dir plus "hosts". "WINNT", "W31" or
    // empty give the system32 path.
    return dir + (family.rfind("WIN95", 0) == 0 ? "hosts" : "system32\\drivers\\etc\\hosts");
}

std::string HostsFilePath() {
    wchar_t dir[MAX_PATH + 1] = {};
    // When the buffer is too small, the call returns a size larger than it, so an n above MAX_PATH
    // is treated like a failure.
    const UINT n = ::GetWindowsDirectoryW(dir, MAX_PATH + 1);
    // No Windows folder: the path names no folder, and reading it fails visibly.
    return HostsPathFor(n > 0 && n <= MAX_PATH ? Narrow(std::wstring(dir, n)) : std::string(),
                        GetWindowsFamily());
}

}  // namespace courlane
