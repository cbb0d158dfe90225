// One line on standard error for every connection that was refused or could not be relayed,
// so that a user whose mail does not go can read why (the session log or the journal keeps it;
// on Windows, a log file of the user's as well).
#pragma once

#include <ctime>
#include <string>

#include "socket_sys.h"

namespace courlane {

// What a refused or failed connection line says.
struct TConnectionFailure {
    std::string client;    // the mail client's address and port, "127.0.0.1:40312"
    std::string mode;      // "automatic", "fixed" or "network"
    std::string upstream;  // the upstream tried, "host:port", or empty when none was chosen
    std::string reason;    // why, in one line
};

// The line, without its line end: local time (ISO 8601 with offset), then the fields.
// Control characters in the fields are written as "?" so that one failure stays one line.
std::string FormatConnectionFailure(std::time_t when, const TConnectionFailure& failure);

// An IPv4 address and port as "address:port", or "?" when it holds none.
std::string AddressText(const sockaddr_in& address);

// Writes the line for now to standard error in one write, so lines of threads never mix.
void LogConnectionFailure(const TConnectionFailure& failure);

// What the line of a connection served after a fallback says.
struct TFallbackServed {
    std::string client;    // the mail client's address and port
    std::string mode;      // "automatic", "fixed" or "network"
    std::string upstream;  // the server that answered, "host:port"
    std::string address;   // the address that answered, "192.0.2.3:25"
    std::string tried;     // what the addresses and servers before it did
};

// "<time> courlane: client <client>, mode <mode>, upstream <upstream> answered at <address>
// after <tried>", one line as FormatConnectionFailure makes it.
std::string FormatFallbackServed(std::time_t when, const TFallbackServed& served);

// Writes that line for now to standard error in one write.
void LogFallbackServed(const TFallbackServed& served);

// The line said when the relay stops listening for a reason of its own (not at the program's
// end): "<time> courlane: stopped listening on <endpoint>: <reason>".
std::string FormatListenStopped(std::time_t when, const std::string& endpoint,
                                const std::string& reason);

// Writes that line for now to standard error.
void LogListenStopped(const std::string& endpoint, const std::string& reason);

// Where a user reads the lines, as he would type it, when that is a file of the program's own:
// on Windows "%LOCALAPPDATA%\Courlane\courlane.log" (standard error too, when the program has
// one); on Linux "", the lines going to standard error alone, where the session keeps them.
std::string LogPlace();

}  // namespace courlane
