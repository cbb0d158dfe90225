// The running program's own file.
#pragma once

#include <string>

namespace courlane {

// The full path of the running program's executable file, as the system reports it
// (/proc/self/exe on Linux, GetModuleFileNameW on Windows); empty when it cannot say.
std::string ProgramFile();

}  // namespace courlane
