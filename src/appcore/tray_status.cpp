/*
 * Turns the relay's listen state, its upstream choice and its connection failures into the texts
 * the tray shows, each looked up through langText and filled in with FillText. The listen texts
 * share ReasonText, which shows a text key in the current language or shows a raw reason as it
 * stands. RouteStatusText runs SelectUpstream through a wrapper dial-up service that remembers the
 * first active connection's name for the per-network line. Notice fits failure texts to the
 * balloon's UTF-16 limits, and TNoticeThrottle lets each reason show once per period.
 */
#include "tray_status.h"

#include <iterator>

#include "select_upstream.h"
#include "socket_layer.h"
#include "text_util.h"
#include "view_texts.h"

namespace courlane {

namespace {

constexpr int kConnectionRefused = 10061;  // the upstream's port is closed

// A reason's text: the key's text in the current language, or the reason itself when it
// names no key.
std::string ReasonText(const std::string& reason, const LangTextFn& langText) {
    if (reason.empty())
        return "?";
    const std::string text = langText(reason);
    // A lookup that answers "?reason?" means no key has that name, so the reason is plain text
    // shown as it stands: "timeout" with no key stays "timeout".
    return text == "?" + reason + "?" ? reason : text;
}

// A clause to go inside a sentence: without its own closing full stop.
std::string Clause(std::string text) {
    // Trailing full stops and spaces both go, so "Port in use. " becomes "Port in use"; a text of
    // only dots and spaces ends empty.
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string Endpoint(const TListenState& state) {
    return state.address + ":" + state.port;
}

// Records the first active connection's name on its way to the selection.
class TNamingDialUp : public TDialUpService {
public:
    explicit TNamingDialUp(TDialUpService& service) : service_(service) {}
    bool ActiveConnections(std::vector<std::string>& names) override {
        const bool listed = service_.ActiveConnections(names);
        // A failed or empty listing leaves first as it was (empty at start), so the per-network
        // line then names no connection.
        if (listed && !names.empty())
            first = names.front();
        return listed;
    }
    bool PhoneBookEntries(std::vector<std::string>& names) override {
        return service_.PhoneBookEntries(names);
    }

    std::string first;  // the connection the selection reads

private:
    TDialUpService& service_;
};

// What to do about a failure in mode, or empty.
std::string Advice(const std::string& mode, const LangTextFn& langText) {
    if (mode == kModeAutomatic)
        return langText("AdviceAutomatic");
    if (mode == kModeFixed)
        return langText("AdviceFixed");
    if (mode == kModeNetwork)
        return langText("AdviceNetwork");
    return "";
}

// A notice under title, its text what happened, what to do and where the log is, cut to the
// balloon's room.
TFailureNotice Notice(const TConnectionFailure& logged, const std::string& title,
                      const std::string& what, const LangTextFn& langText) {
    TFailureNotice notice;
    // This key is what TNoticeThrottle compares; the translated title and body play no part in it.
    notice.reason = logged.mode + "|" + logged.upstream + "|" + logged.reason;
    notice.title = FitUtf16Units(title, kNoticeTitleUnits);
    // A network's name may hold any byte; one line it stays.
    const std::string happened = VisibleBytes(what);
    const std::string advice = Advice(logged.mode, langText);
    // What to do stays whole and what happened gives way to it; where the log is comes last,
    // only where it fits beside both whole.
    std::string tail;
    if (!advice.empty())
        tail += "\n" + advice;
    if (const std::string place = LogPlace(); !place.empty()) {
        std::string logLine = "\n";
        logLine += FillText(langText("NoticeLogPlace"), {place});
        // For a 200-unit limit, 150 units for what happened, 30 for the advice and 40 for the log
        // line make 220, so the log line is left out rather than cutting into the other two.
        if (Utf16Units(happened) + Utf16Units(tail) + Utf16Units(logLine) <= kNoticeTextUnits)
            tail += logLine;
    }
    const size_t tailUnits = Utf16Units(tail);
    // If the tail alone fills the room, the size_t subtraction below would wrap, so the joined
    // text is cut at its end instead, which may shorten the advice too.
    if (tail.empty() || tailUnits >= kNoticeTextUnits) {
        notice.body = FitUtf16Units(happened + tail, kNoticeTextUnits);
        return notice;
    }
    // Only what happened is shortened: a 60-unit tail under a 200-unit limit leaves 140 units for
    // it.
    notice.body = FitUtf16Units(happened, kNoticeTextUnits - tailUnits) + tail;
    return notice;
}

}  // namespace

std::string ListenFailureReason(const std::exception& error) {
    // Address-in-use exceptions and socket errors with these codes map to keys the tables
    // translate; any other error keeps its what() text, which ReasonText shows as it stands.
    if (dynamic_cast<const ETcpAddressInUse*>(&error))
        return "ListenInUse";
    if (const auto* socketError = dynamic_cast<const ETcpSocketError*>(&error)) {
        switch (socketError->LastError) {
            case 10048:
                return "ListenInUse";
            case 10013:
                return "ListenNoRight";
            case 10049:
                return "ListenNoAddress";
        }
    }
    return error.what();
}

std::string NotListeningHint(const TListenState& state, const LangTextFn& langText) {
    return FillText(langText("TrayHintNotListening"),
                    {Endpoint(state), ReasonText(state.reason, langText)});
}

std::string NotListeningStatus(const TListenState& state, const LangTextFn& langText) {
    return FillText(langText("StatusNotListening"),
                    {Endpoint(state), ReasonText(state.reason, langText)});
}

std::string ListenErrorText(const TListenState& state, const LangTextFn& langText,
                            const std::string& keptEndpoint, bool restartNeeded) {
    std::string text = FillText(langText("ListenError"),
                                {Endpoint(state), Clause(ReasonText(state.reason, langText))});
    // Only the in-use and no-right causes get extra help; restartNeeded picks the restart text for
    // the latter.
    if (state.reason == "ListenInUse")
        text += "\n\n" + langText("ListenInUseHelp");
    else if (state.reason == "ListenNoRight")
        text += "\n\n" + langText(restartNeeded ? "ListenRestart" : "ListenNoRightHelp");
    // The how-to line appears only when no endpoint was kept listening.
    if (!keptEndpoint.empty())
        return text + "\n\n" + FillText(langText("ListenKept"), {keptEndpoint});
    return text + "\n\n" + langText("ListenHowTo");
}

std::string RouteStatusText(const TDataNode& settings, TDialUpService& dialUp,
                            const std::string& nextMx, const LangTextFn& langText, bool mxRefused) {
    // SelectUpstream reads active connections through this wrapper, so the per-network line names
    // the same connection the choice used.
    TNamingDialUp naming(dialUp);
    const TUpstreamChoice choice = SelectUpstream(
        settings, naming, [&nextMx] { return nextMx; }, langText);
    // Empty nextMx without mxRefused means a discovery would run first, so no exchanger can be
    // named yet.
    if (choice.mode == kModeAutomatic && nextMx.empty() && !mxRefused)
        return langText("StatusAutomaticUnknown");
    int port = 0;
    // A choice error wins; with none, a port that CheckPort rejects gives the ERREUR503 text.
    if (!choice.error.empty() || !CheckPort(choice.port, port))
        return choice.error.empty() ? langText("ERREUR503") : choice.error;
    const std::string hostPort = choice.host + ":" + std::to_string(port);
    // Automatic mode names the host without the port.
    if (choice.mode == kModeAutomatic)
        return FillText(langText("StatusAutomatic"), {choice.host});
    if (choice.mode == kModeFixed)
        return FillText(langText("StatusFixed"), {hostPort});
    // Any mode other than automatic and fixed gets the per-network line.
    return FillText(langText("StatusNetwork"), {naming.first, hostPort});
}

TFailureNotice RefusalNotice(const TConnectionFailure& logged, const std::string& refusal,
                             const LangTextFn& langText) {
    return Notice(logged, langText("NoticeTitle"), refusal, langText);
}

TFailureNotice UpstreamFailureNotice(const TConnectionFailure& logged, TUpstreamFailure::Kind kind,
                                     int error, const LangTextFn& langText) {
    switch (kind) {
        case TUpstreamFailure::Kind::SelfLoop:  // the one case where Courlane refuses
            return Notice(logged, langText("NoticeTitle"), langText("LoopError1"), langText);
        case TUpstreamFailure::Kind::TimedOut:
            return Notice(logged, langText("NoticeTitleTimedOut"),
                          FillText(langText("NoticeTimedOut"), {logged.upstream}), langText);
        case TUpstreamFailure::Kind::ConnectFailed:
            return Notice(
                logged,
                langText(error == kConnectionRefused ? "NoticeTitleRefused"
                                                     : "NoticeTitleUnreachable"),
                FillText(langText("NoticeUnreachable"), {logged.upstream, Clause(logged.reason)}),
                langText);
        case TUpstreamFailure::Kind::ClientLeft:
            break;
    }
    // ClientLeft, or any unlisted kind, yields an empty title, which TUiHandover::ConnectionFailed
    // does not queue.
    return {};
}

bool TNoticeThrottle::Allow(const std::string& reason, Clock::time_point now) {
    for (auto it = shown_.begin(); it != shown_.end();)
        it = now - it->second >= period_ ? shown_.erase(it) : std::next(it);
    // emplace fails for a reason still in the map, so a repeat within the period is refused and
    // keeps its first time rather than restarting the period.
    return shown_.emplace(reason, now).second;
}

}  // namespace courlane
