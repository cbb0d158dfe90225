/*
 * Fills the buffer from getrandom, calling again until every byte is written; n of zero returns
 * true without a call.
 */
#include <sys/random.h>

#include <cerrno>

#include "random_sys.h"

namespace courlane {

bool SystemRandom(void* data, size_t n) {
    auto* bytes = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(bytes + done, n - done, 0);
        // getrandom may return fewer bytes than asked, or fail with EINTR. In both cases the loop
        // tries again; any other error returns false.
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace courlane
