// The platform's part of the connection log: the local time and the write to standard error
// (and, on Windows, to the log file).
#pragma once

#include <ctime>
#include <string>

namespace courlane {

// Local time as ISO 8601 with its offset from UTC: "2026-12-15T17:02:03+0100".
std::string LocalTimeStamp(std::time_t when);

// Writes one line to standard error in one write; where there is none, nothing happens.
void WriteErrLine(const std::string& text);

}  // namespace courlane
