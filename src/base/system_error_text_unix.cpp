#include <cstring>

#include "system_error_text.h"

namespace courlane {

std::string OsErrorText(int err) {
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);  // the GNU form, safe on any thread
}

}  // namespace courlane
