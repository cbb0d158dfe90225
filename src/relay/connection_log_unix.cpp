/*
 * Unix side of the connection log: a local time stamp whose offset comes from strftime's %z, and a
 * line write to standard error that resumes after partial or interrupted writes. LogPlace gives an
 * empty place, since lines go only to standard error.
 */
#include <unistd.h>

#include <cerrno>

#include "connection_log_sys.h"
#include "local_time.h"

namespace courlane {

std::string LocalTimeStamp(std::time_t when) {
    const std::tm local = LocalTime(when);
    char stamp[40];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    return std::string(stamp, length);
}

void WriteErrLine(const std::string& text) {
    const std::string line = text + "\n";
    size_t done = 0;
    // Loops because write may take only part of the line; done counts the bytes already sent.
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // nowhere to write: the relay goes on all the same
        done += static_cast<size_t>(n);
    }
}

std::string LogPlace() {
    return {};
}

}  // namespace courlane
