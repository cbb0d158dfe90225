// One MX query over UDP to one name server.
#pragma once

#include <cstdint>
#include <string>

namespace courlane {

// The name server that MX queries go to.
struct TDnsServer {
    std::string host = "dns.google";  // name or dotted IPv4 address
    uint16_t port = 53;               // UDP port
};

// The exchange with the lowest preference among the MX answers for domain, or
// empty text on any failure (no name server address, send error, no reply within
// waitMs, a reply from elsewhere, a wrong id, an error code, a malformed reply).
// Sends one datagram and reads at most one; an empty domain sends nothing.
// wakeFd, when not -1, is waited on beside the reply: once it is readable the query
// gives up at once, and a query that finds it readable sends nothing.
std::string MailResolver(const std::string& domain, const TDnsServer& server = {},
                         int waitMs = 4000, int wakeFd = -1);

}  // namespace courlane
