// One MX query over UDP to one name server.
#pragma once

#include <cstdint>
#include <string>

#include "socket_sys.h"

namespace courlane {

// The name server that MX queries go to.
struct TDnsServer {
    std::string host = "dns.google";  // name or dotted IPv4 address
    uint16_t port = 53;               // UDP port
};

// The exchange with the lowest preference among the MX answers for domain, or
// empty text on any failure (no name server address, send error, no reply within
// waitMs, an error code, a malformed reply). Sends one datagram and waits for the
// reply, passing over any datagram that is not it (another sender, id or question);
// a truncated reply is asked again over TCP to the same server, within the same wait.
// An empty domain sends nothing.
// wakeFd, when not kInvalidSocket, is waited on beside the reply: once it is readable the query
// gives up at once, and a query that finds it readable sends nothing.
std::string MailResolver(const std::string& domain, const TDnsServer& server = {},
                         int waitMs = 4000, TSocketHandle wakeFd = kInvalidSocket);

}  // namespace courlane
