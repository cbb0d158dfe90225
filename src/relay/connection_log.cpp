/*
 * Builds the relay's one-line messages for refused connections, connections served after a
 * fallback, and stopped listening, then writes them to standard error through WriteErrLine. Each
 * line is the timestamp prefix followed by fields passed through VisibleBytes. The Format
 * functions take the time as an argument so a line can be built for a fixed moment, while the Log
 * functions stamp the current time.
 */
#include "connection_log.h"

#include "connection_log_sys.h"
#include "text_util.h"

namespace courlane {

namespace {

// Local time as ISO 8601 with its offset, then " courlane: ".
std::string LinePrefix(std::time_t when) {
    return LocalTimeStamp(when) + " courlane: ";
}

}  // namespace

// An empty client prints as "?" and an empty upstream as "(none)", so no field is left blank.
std::string FormatConnectionFailure(std::time_t when, const TConnectionFailure& failure) {
    // Control characters in the fields are made visible, so that one failure stays one line.
    return LinePrefix(when) + "refused client " +
           VisibleBytes(failure.client.empty() ? "?" : failure.client) + ", mode " +
           VisibleBytes(failure.mode) + ", upstream " +
           VisibleBytes(failure.upstream.empty() ? "(none)" : failure.upstream) + ": " +
           VisibleBytes(failure.reason);
}

std::string FormatFallbackServed(std::time_t when, const TFallbackServed& served) {
    // Only the client gets "?" when empty; upstream, address and tried are printed as they are,
    // even when empty.
    return LinePrefix(when) + "client " +
           VisibleBytes(served.client.empty() ? "?" : served.client) + ", mode " +
           VisibleBytes(served.mode) + ", upstream " + VisibleBytes(served.upstream) +
           " answered at " + VisibleBytes(served.address) + " after " + VisibleBytes(served.tried);
}

void LogFallbackServed(const TFallbackServed& served) {
    WriteErrLine(FormatFallbackServed(std::time(nullptr), served));
}

std::string FormatListenStopped(std::time_t when, const std::string& endpoint,
                                const std::string& reason) {
    return LinePrefix(when) + "stopped listening on " + VisibleBytes(endpoint) + ": " +
           VisibleBytes(reason);
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    // Anything other than an IPv4 address, or a failed conversion, gives "?".
    if (address.sin_family != AF_INET ||
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return "?";
    }
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void LogConnectionFailure(const TConnectionFailure& failure) {
    // std::time(nullptr) stamps the line with the moment it is logged.
    WriteErrLine(FormatConnectionFailure(std::time(nullptr), failure));
}

void LogListenStopped(const std::string& endpoint, const std::string& reason) {
    WriteErrLine(FormatListenStopped(std::time(nullptr), endpoint, reason));
}

}  // namespace courlane
