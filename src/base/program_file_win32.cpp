/*
 * Asks Windows for the program's path, doubling the wide buffer until the path fits, then converts
 * it to UTF-8.
 */
#include <windows.h>

#include "program_file.h"
#include "wide_text.h"

namespace courlane {

std::string ProgramFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer size means the path was cut off: with MAX_PATH (260) slots,
        // a result of 260 leads to a retry with 520.
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace courlane
