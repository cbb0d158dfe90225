// What the tray says of the relay: whether it listens, the route in force, and the desktop
// notices of refused or failed connections (no Qt).
#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <string>

#include "connection_count.h"
#include "connection_log.h"
#include "data_node.h"
#include "dialup_service.h"
#include "mapped_port.h"

namespace courlane {

// Whether the relay listens, and where and why not.
struct TListenState {
    bool listening = true;
    std::string address;  // the listen address as set
    std::string port;     // the listen port as set
    std::string reason;   // a text key of the tables, or a text shown as it stands
};

// Why an activation failed: the key of a cause the user can act on ("ListenInUse",
// "ListenNoRight", "ListenNoAddress"), else the error's own text.
std::string ListenFailureReason(const std::exception& error);

// The hint while the relay is not listening ("TrayHintNotListening").
std::string NotListeningHint(const TListenState& state, const LangTextFn& langText);
// The menu's status line while the relay is not listening ("StatusNotListening").
std::string NotListeningStatus(const TListenState& state, const LangTextFn& langText);
// The box shown when the relay could not listen on state's endpoint: where, why, and how to
// choose another port. keptEndpoint names the endpoint that listens on meanwhile (a change at
// OK that failed), empty when nothing listens; restartNeeded says the port can be bound only
// at the program's start.
std::string ListenErrorText(const TListenState& state, const LangTextFn& langText,
                            const std::string& keptEndpoint = {}, bool restartNeeded = false);

// The menu's status line for the route the next connection would take: the mode and its
// upstream, or the refusal it would meet. nextMx stands in for discovery, so that nothing
// waits on DNS: the exchanger the next connection gets, or empty, when mxRefused says
// discovery would refuse it, and otherwise that a discovery would run first.
std::string RouteStatusText(const TDataNode& settings, TDialUpService& dialUp,
                            const std::string& nextMx, const LangTextFn& langText,
                            bool mxRefused = false);

// A desktop notice of a refused or failed connection.
struct TFailureNotice {
    std::string reason;  // the same for the same cause whatever the language or the client
    std::string title;   // who failed; at most kNoticeTitleUnits UTF-16 units
    std::string body;    // what happened, then what to do; at most kNoticeTextUnits
};

// The notice of a connection refused with the line refusal (in the current language);
// logged is what the connection log wrote of it.
TFailureNotice RefusalNotice(const TConnectionFailure& logged, const std::string& refusal,
                             const LangTextFn& langText);
// The notice of a connection whose upstream could not be reached, titled by what the upstream
// did (refused: error 10061, no answer, not reached); a loop back to the relay is Courlane's
// refusal. None (an empty title) when the client left first.
TFailureNotice UpstreamFailureNotice(const TConnectionFailure& logged, TUpstreamFailure::Kind kind,
                                     int error, const LangTextFn& langText);

// At most one notice per reason in each period, so that a mail program that retries does
// not flood the screen.
class TNoticeThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit TNoticeThrottle(Clock::duration period = std::chrono::minutes(1)) : period_(period) {}

    // True when a notice for reason may show at now; it then counts as shown.
    bool Allow(const std::string& reason, Clock::time_point now);

private:
    Clock::duration period_;                          // least time between two alike
    std::map<std::string, Clock::time_point> shown_;  // reasons shown within the period
};

}  // namespace courlane
