// Random bytes from the operating system's own source.
#pragma once

#include <cstddef>

namespace courlane {

// Fills n bytes from the system's random source; false when it cannot.
bool SystemRandom(void* data, size_t n);

}  // namespace courlane
