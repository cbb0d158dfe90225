/*
 * Fills the local calendar fields with localtime_s, which writes into the caller's struct.
 */
#include "local_time.h"

namespace courlane {

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    // Its error code is ignored, so a failed conversion returns the zero-initialized fields.
    localtime_s(&local, &when);
    return local;
}

}  // namespace courlane
