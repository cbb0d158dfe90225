/*
 * Reads the /proc/self/exe link into a fixed buffer and trims it to the returned length.
 */
#include <unistd.h>

#include "program_file.h"

namespace courlane {

std::string ProgramFile() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator. A result that fills the whole buffer may be cut short, so it
    // gives empty.
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

}  // namespace courlane
