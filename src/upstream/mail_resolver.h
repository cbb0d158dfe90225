// MX and reverse (PTR) queries over UDP, to one name server after another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "socket_sys.h"

namespace courlane {

// The name server that MX queries go to.
struct TDnsServer {
    std::string host = "dns.google";  // name, IPv4 or IPv6 address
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

// Every exchange of the MX answers for domain (MxExchanges: the one MailResolver gives first),
// or none on any failure. The servers are asked in turn, each within an equal share of what
// is left of waitMs, until one gives a complete reply; each is asked as MailResolver asks one.
std::vector<std::string> MailExchangers(const std::string& domain,
                                        const std::vector<TDnsServer>& servers, int waitMs,
                                        TSocketHandle wakeFd = kInvalidSocket);

// The name of a dotted IPv4 address from its PTR record, asked of the servers as
// MailExchangers asks them; empty when none answers with a name.
std::string ReverseName(const std::string& address, const std::vector<TDnsServer>& servers,
                        int waitMs, TSocketHandle wakeFd = kInvalidSocket);

}  // namespace courlane
