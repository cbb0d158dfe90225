#include <windows.h>

#include "instance_lock.h"
#include "wide_text.h"

namespace courlane {

TInstanceLock::~TInstanceLock() {
    if (Lock != kNoLock) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(Lock);
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
}

bool TInstanceLock::TryAcquire(const std::string& path) {
    if (Lock != kNoLock) {
        return true;
    }
    // Opens the mutex another instance made (ERROR_ALREADY_EXISTS), or makes it, owned
    // by nobody; the wait then tells who owns it.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Widen(path).c_str());
    if (mutex == nullptr) {
        return true;  // no mutex to be had: like a failed wait, the instance runs
    }
    switch (::WaitForSingleObject(mutex, 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its holder died without releasing it
            Lock = reinterpret_cast<TLockHandle>(mutex);
            return true;
        case WAIT_TIMEOUT:
            ::CloseHandle(mutex);
            return false;
        default:
            ::CloseHandle(mutex);
            return true;
    }
}

std::string InstanceLockPath() {
    return "VdCourlane";
}

}  // namespace courlane
