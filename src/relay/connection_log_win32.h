// The connection log's file on Windows, where a program started from the desktop has no
// standard error: its place, and how lines are added to it.
#pragma once

#include <string>

namespace courlane {

// The most the log file holds; past it, the file becomes the one older copy.
inline constexpr unsigned long long kLogFileCap = 1024 * 1024;

// The older copy's path beside the log file path: "courlane.log" gives "courlane.old.log".
std::string OlderLogPath(const std::string& path);

// Adds line and CR LF at the end of the log file path (UTF-8), creating the file, and its
// folder when that is missing. When the file would grow past cap, it first replaces the older
// copy and a new file begins. False when the line could not be written.
bool AppendLogLine(const std::string& path, const std::string& line,
                   unsigned long long cap = kLogFileCap);

}  // namespace courlane
