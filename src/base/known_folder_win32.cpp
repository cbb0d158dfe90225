/*
 * Asks the shell for a known folder and converts its wide path to UTF-8 with Narrow.
 */
#include "known_folder_win32.h"

#include <shlobj.h>

#include "wide_text.h"

namespace courlane {

std::string KnownFolderPath(const GUID& id) {
    wchar_t* folder = nullptr;
    std::string dir;
    // The shell's buffer is released after either outcome of the call.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &folder)))
        dir = Narrow(folder);
    ::CoTaskMemFree(folder);
    return dir;
}

}  // namespace courlane
