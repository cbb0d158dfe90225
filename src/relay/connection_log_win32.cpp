#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "connection_log_sys.h"
#include "local_time.h"

namespace courlane {

std::string LocalTimeStamp(std::time_t when) {
    std::tm local = LocalTime(when);
    char stamp[40];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // The C library's %z gives the zone's name here: the offset is the local time read as UTC,
    // less the time itself.
    const long long offset = static_cast<long long>(_mkgmtime(&local)) - when;
    const long long minutes = std::llabs(offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02lld%02lld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(stamp, length) + zone;
}

void WriteErrLine(const std::string& text) {
    // A program of the graphical subsystem has no standard error unless one was given to it.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string line = text + "\r\n";
    size_t done = 0;
    while (done < line.size()) {
        DWORD written = 0;
        if (!WriteFile(err, line.data() + done, static_cast<DWORD>(line.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return;  // nowhere to write: the relay goes on all the same
        }
        done += written;
    }
}

}  // namespace courlane
