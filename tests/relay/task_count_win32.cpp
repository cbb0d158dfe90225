/*
 * Counts this process's threads by walking a system-wide Toolhelp thread snapshot and keeping
 * entries whose owner is the current process; returns -1 when no snapshot can be taken.
 */
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include "task_count.h"

namespace courlane::test {

int PlatformThreadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const DWORD self = GetCurrentProcessId();
    int n = 0;
    THREADENTRY32 entry{};
    // Thread32First requires dwSize set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        n += entry.th32OwnerProcessID == self;
    }
    CloseHandle(snapshot);
    return n;
}

}  // namespace courlane::test
