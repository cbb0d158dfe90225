/*
 * Fills the local calendar fields with localtime_r, which can be called from any thread.
 */
#include "local_time.h"

namespace courlane {

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    // The result is not checked, so a failed conversion returns the zero-initialized fields.
    localtime_r(&when, &local);
    return local;
}

}  // namespace courlane
