#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include "random_sys.h"

namespace courlane {

bool SystemRandom(void* data, size_t n) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), static_cast<ULONG>(n),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace courlane
