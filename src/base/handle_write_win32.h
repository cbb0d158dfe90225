// Writing bytes to a Windows file handle, on Windows.
#pragma once

#include <string>

namespace courlane {

// Writes all of bytes to handle (a HANDLE: a file, a pipe), as many WriteFile calls as it
// takes; false when one fails or writes nothing.
bool WriteWholeHandle(void* handle, const std::string& bytes);

}  // namespace courlane
