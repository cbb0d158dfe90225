/*
 * Writes a whole byte string to a Windows handle in a loop, because one WriteFile call may take
 * fewer bytes than asked.
 */
#include "handle_write_win32.h"

#include <windows.h>

namespace courlane {

bool WriteWholeHandle(void* handle, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // A call that succeeds but writes zero bytes counts as a failure, so the loop cannot spin
        // forever.
        if (!WriteFile(static_cast<HANDLE>(handle), bytes.data() + done,
                       static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace courlane
