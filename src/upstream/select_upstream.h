// The choice of the upstream SMTP server for one accepted connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data_node.h"
#include "dialup_service.h"

namespace courlane {

// The names of the three modes, as the connection log writes them.
inline constexpr const char* kModeAutomatic = "automatic";
inline constexpr const char* kModeFixed = "fixed";
inline constexpr const char* kModeNetwork = "network";

// The outcome of one selection: a host and port, or the refusal text for the client.
struct TUpstreamChoice {
    std::string host;    // upstream host; may be set beside an error (dial-up port 0)
    std::string port;    // port text; converts with CheckPort
    std::string error;   // the refusal line, empty when the connection is routed
    std::string mode;    // the mode that chose: "automatic", "fixed" or "network"
    std::string reason;  // with an error: why, in English, for the connection log
    // Automatic mode: the other exchangers, tried in turn on the same port when host does
    // not answer.
    std::vector<std::string> fallbacks;
};

// Chooses by mode: automatic (resolveMx gives the exchanger, port 25), fixed
// ("Server.TX.Addr"/"Server.TX.Port") or dial-up (the stored server and port of
// the primary active connection). Never throws: a failure becomes the mode's refusal.
TUpstreamChoice SelectUpstream(const TDataNode& settings, TDialUpService& dialUp,
                               const std::function<std::string()>& resolveMx,
                               const std::function<std::string(const std::string& key)>& langText);
// The same, where resolveMx gives every exchanger in the order to try them: the first becomes
// host, the others fallbacks.
TUpstreamChoice SelectUpstream(const TDataNode& settings, TDialUpService& dialUp,
                               const std::function<std::vector<std::string>()>& resolveMx,
                               const std::function<std::string(const std::string& key)>& langText);

// The port of a stored upstream text: "" read as 25, else a usable port as ReadPortText
// reads it (trimmed, a whole 32-bit integer from 1 to 65535).
bool CheckPort(const std::string& text, int& port);

}  // namespace courlane
