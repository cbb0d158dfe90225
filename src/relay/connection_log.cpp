#include "connection_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "text_util.h"

namespace courlane {

namespace {

// Appends a field with its control characters made visible as "?".
void AppendField(std::string& line, const std::string& field) {
    line += VisibleBytes(field);
}

}  // namespace

std::string FormatConnectionFailure(std::time_t when, const TConnectionFailure& failure) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[40];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string line(stamp, length);
    line += " courlane: refused client ";
    AppendField(line, failure.client.empty() ? "?" : failure.client);
    line += ", mode ";
    AppendField(line, failure.mode);
    line += ", upstream ";
    AppendField(line, failure.upstream.empty() ? "(none)" : failure.upstream);
    line += ": ";
    AppendField(line, failure.reason);
    return line;
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (address.sin_family != AF_INET ||
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return "?";
    }
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void LogConnectionFailure(const TConnectionFailure& failure) {
    const std::string line = FormatConnectionFailure(std::time(nullptr), failure) + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // nowhere to write: the connection is refused all the same
        done += static_cast<size_t>(n);
    }
}

}  // namespace courlane
