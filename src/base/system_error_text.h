// The system's own words for its error numbers, on one line, from any thread.
#pragma once

#include <string>

namespace courlane {

// The text of an error number of the system's file, registry and process calls: an errno
// value on Linux, a Win32 error code (GetLastError, a registry call's result) on Windows.
std::string OsErrorText(int err);

// The text of a Windows Sockets number: on Linux, the text of the errno behind it, or the
// resolver's text of a lookup failure (11001 to 11004); on Windows, the system message of
// that number. Defined with the numbering, in the sockets seam (socket_sys_*.cpp).
std::string SystemErrorText(int error);

}  // namespace courlane
