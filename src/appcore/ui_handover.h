// The hand-over to the user-interface thread: what relay threads report (the count's hint,
// the upstream, notices, the listen state) and the menu's status line, built on a thread of
// its own, wait under a lock of their own until a pass of the user-interface thread shows
// them. The hint and the status labels change at most once per interval, a notice at most once
// per reason per minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main_view.h"
#include "routing.h"
#include "tray_status.h"

namespace courlane {

class TCoreSettings;
class TUiTexts;

class TUiHandover : public TRouteEvents {
public:
    using Clock = std::chrono::steady_clock;

    // clock: the notice throttle's and the interval's; interval: least time between two
    // updates of the hint and the status labels. routing builds the status line and counts the
    // connections; it may be made after this object, and is used only once start-up runs.
    TUiHandover(TViews views, const TUiTexts& texts, TCoreSettings& settings, TRouting& routing,
                std::function<Clock::time_point()> clock, std::chrono::milliseconds interval);
    // Waits for a status line being built (Stop).
    ~TUiHandover() override;

    // What relay threads report (any thread).
    void ConnectionsChanged(int32_t count, bool lastClosed) override;
    void UpstreamChosen(const std::string& host) override;
    void ConnectionFailed(const TFailureNotice& notice) override;
    void ListenStopped(const std::string& reason) override;

    // Takes what other threads handed over and shows it; the user-interface thread's pass
    // that TUiThread::RequestPass asks for.
    void TakeHandover();

    // Tells the user whether the relay listens: the icon, the hint, the menu's status line.
    // reason says why not: a text key of the tables ("ListenInUse"), shown in the current
    // language and again after a language switch, or a text shown as it stands. Any thread:
    // from another, it waits for the next pass.
    void ShowListenState(bool listening, const std::string& reason = {});
    // Where the relay is meant to listen (start-up, before it tries).
    void SetListenEndpoint(const std::string& address, const std::string& port);
    // The listen state as the user sees it (user-interface thread).
    const TListenState& ListenState() const { return listenState_; }

    // The hint with no connection open, shown at once (start-up).
    void ResetHint();
    // The hint as last shown (user-interface thread).
    const std::string& Hint() const { return hint_; }
    // Builds the hint again in the current language, at once (a language switch).
    void RefreshHint();
    // Builds the menu's status line again at the next pass, once a settings change that may
    // come with the caller's has been made.
    void RefreshStatusLineSoon();
    // Builds the menu's status line again now (the menu opens).
    void RefreshStatusLine();
    // Builds it again every intervalMs from now on, so that a change of network connection,
    // or the end of a remembered discovery failure, shows (start-up, user-interface thread).
    void StartStatusTimer(int intervalMs);
    // A status line is being built, or asked for, and not shown yet (user-interface thread).
    bool StatusLinePending() const { return statusBusy_ || statusLineWanted_; }

    // Waits for the status line being built to end (shutdown, once the network calls have
    // been interrupted). Nothing else is built after it.
    void Stop();

private:
    // Asks for a pass unless one is asked for already; handoverLock_ held.
    void RequestPassLocked();
    // A change of the hint or the labels waits: asks for a pass unless one will take it.
    void RequestStatusLocked();
    // Shows the hint and the labels handed over, at most once per interval.
    void TakeStatusChange(bool force);
    // The hint for the latest count, or why the relay is not listening; LabelCnx repeats it.
    void ShowHint();
    LangTextFn LangText() const;

    TViews views_;                              // where it shows
    const TUiTexts& texts_;                     // the current language's texts
    TCoreSettings& settings_;                   // RouteLock
    TRouting& routing_;                         // the status line and the count
    std::function<Clock::time_point()> clock_;  // notices' and interval's clock
    std::chrono::milliseconds interval_;        // least time between two hint updates
    std::thread::id uiThread_;                  // the thread that made this object
    bool statusLineWanted_ = false;             // the next pass builds the status line again
    TListenState listenState_;                  // whether and where the relay listens
    std::string countHint_;                     // the hint for the latest count
    std::string hint_;                          // the hint as shown
    TNoticeThrottle noticeThrottle_;            // notices shown in the last minute
    std::thread statusWorker_;                  // builds the menu's status line
    bool statusBusy_ = false;                   // statusWorker_ has a line to hand over
    bool statusAgain_ = false;                  // asked for again meanwhile
    std::optional<Clock::time_point> lastStatusShown_;  // UI thread
    std::unique_ptr<TUiTimer> statusTimer_;             // rebuilds the status line

    // What other threads hand over to the user-interface thread, under handoverLock_.
    std::mutex handoverLock_;
    bool passRequested_ = false;                  // a pass is asked for
    bool statusRequested_ = false;                // a hint or label change waits to be shown
    bool routeChanged_ = false;                   // a connection chose or failed: new line
    std::optional<std::string> pendingHint_;      // the latest count's hint
    std::optional<std::string> pendingUpstream_;  // LabelAddr; empty clears it
    std::optional<std::string> statusLine_;       // the line statusWorker_ built
    std::vector<TFailureNotice> pendingNotices_;  // notices not yet shown
    std::optional<std::pair<bool, std::string>> pendingListen_;  // the latest listen state
};

}  // namespace courlane
