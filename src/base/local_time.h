// The calendar fields of a moment in the machine's time zone, on any thread.
#pragma once

#include <ctime>

namespace courlane {

// The local time of when; a moment the C library cannot convert gives the fields of the epoch.
std::tm LocalTime(std::time_t when);

}  // namespace courlane
