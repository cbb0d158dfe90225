#include "ui_handover.h"

#include <algorithm>

#include "connection_count.h"
#include "core_settings.h"
#include "ui_texts.h"
#include "view_texts.h"

namespace courlane {

namespace {

// Notices waiting for the user-interface thread at most; beyond, a flood of refusals adds none.
constexpr size_t kMaxPendingNotices = 64;

}  // namespace

TUiHandover::TUiHandover(TViews views, const TUiTexts& texts, TCoreSettings& settings,
                         TRouting& routing, std::function<Clock::time_point()> clock,
                         std::chrono::milliseconds interval)
    : views_(views),
      texts_(texts),
      settings_(settings),
      routing_(routing),
      clock_(std::move(clock)),
      interval_(interval),
      uiThread_(std::this_thread::get_id()) {}

TUiHandover::~TUiHandover() {
    Stop();
}

LangTextFn TUiHandover::LangText() const {
    return [this](const std::string& key) { return texts_.GetLangText(key); };
}

void TUiHandover::ConnectionsChanged(int32_t count, bool lastClosed) {
    // Handed over while RouteLock is held, so the hint shown last is the latest count's.
    std::string hint = TrayHintText(count, LangText());
    std::lock_guard hold(handoverLock_);
    pendingHint_ = std::move(hint);
    if (lastClosed)
        pendingUpstream_ = std::string();
    RequestStatusLocked();
}

void TUiHandover::UpstreamChosen(const std::string& host) {
    std::lock_guard hold(handoverLock_);
    pendingUpstream_ = host;
    routeChanged_ = true;  // what the next connection gets may be known now (a discovery)
    RequestStatusLocked();
}

void TUiHandover::ConnectionFailed(const TFailureNotice& notice) {
    std::lock_guard hold(handoverLock_);
    routeChanged_ = true;  // a failure may be remembered for the next connection
    // Beyond the bound, a flood adds no notice: the log lines have every one of them.
    if (!notice.title.empty() && pendingNotices_.size() < kMaxPendingNotices)
        pendingNotices_.push_back(notice);
    RequestPassLocked();
}

void TUiHandover::ListenStopped(const std::string& reason) {
    ShowListenState(false, reason);
}

void TUiHandover::RequestStatusLocked() {
    if (statusRequested_)
        return;  // the update asked for will take this change too
    statusRequested_ = true;
    RequestPassLocked();
}

void TUiHandover::RequestPassLocked() {
    if (passRequested_)
        return;  // the pass asked for takes everything handed over until it runs
    passRequested_ = true;
    views_.ui.RequestPass();
}

void TUiHandover::TakeHandover() {
    std::vector<TFailureNotice> notices;
    std::optional<std::pair<bool, std::string>> listen;
    std::optional<std::string> line;
    bool routeChanged = false;
    {
        std::lock_guard hold(handoverLock_);
        passRequested_ = false;
        routeChanged = std::exchange(routeChanged_, false);
        notices.swap(pendingNotices_);
        listen.swap(pendingListen_);
        line.swap(statusLine_);
    }
    if (listen)
        ShowListenState(listen->first, listen->second);
    for (const TFailureNotice& notice : notices) {
        if (views_.ui.Headless() || !noticeThrottle_.Allow(notice.reason, clock_()))
            continue;  // the log line has it all the same
        views_.tray.ShowNotice(notice.title, notice.body);
    }
    if (line) {
        statusBusy_ = false;
        if (listenState_.listening)
            views_.tray.SetStatusLine(StatusLineShown(*line));
        if (std::exchange(statusAgain_, false))
            RefreshStatusLine();
    }
    if (std::exchange(statusLineWanted_, false) || routeChanged)
        RefreshStatusLine();
    TakeStatusChange(false);
}

void TUiHandover::TakeStatusChange(bool force) {
    const auto now = clock_();
    if (!force && lastStatusShown_) {
        const auto since = now - *lastStatusShown_;
        if (since < interval_) {
            bool waiting = false;
            {
                std::lock_guard hold(handoverLock_);
                waiting = statusRequested_;
            }
            if (waiting) {  // shown by a pass once the interval is over
                const auto rest = std::chrono::ceil<std::chrono::milliseconds>(interval_ - since);
                views_.ui.RequestPass(std::max(rest, std::chrono::milliseconds(1)));
            }
            return;
        }
    }
    std::optional<std::string> hint;
    std::optional<std::string> upstream;
    {
        std::lock_guard hold(handoverLock_);
        if (!statusRequested_ && !force)
            return;
        statusRequested_ = false;
        hint.swap(pendingHint_);
        upstream.swap(pendingUpstream_);
    }
    lastStatusShown_ = now;
    if (hint) {
        countHint_ = std::move(*hint);
        ShowHint();
    }
    if (upstream)
        views_.options.SetUpstreamLabel(*upstream);
}

void TUiHandover::ShowListenState(bool listening, const std::string& reason) {
    if (std::this_thread::get_id() != uiThread_) {
        std::lock_guard hold(handoverLock_);
        pendingListen_ = {listening, reason};  // only the latest state matters
        RequestPassLocked();
        return;
    }
    listenState_.listening = listening;
    listenState_.reason = listening ? std::string() : reason;
    views_.tray.SetListening(listening);
    ShowHint();
    RefreshStatusLine();
}

void TUiHandover::SetListenEndpoint(const std::string& address, const std::string& port) {
    listenState_.address = address;
    listenState_.port = port;
}

void TUiHandover::ResetHint() {
    countHint_ = texts_.GetLangText("TrayHint1");
    hint_ = countHint_;
    views_.tray.SetHint(IconHint(hint_));
}

void TUiHandover::ShowHint() {
    const std::string hint =
        listenState_.listening ? countHint_ : NotListeningHint(listenState_, LangText());
    if (hint != hint_) {
        hint_ = hint;
        views_.tray.SetHint(IconHint(hint_));
    }
    views_.options.SetConnectionLabel(hint_);
}

void TUiHandover::RefreshHint() {
    {
        // Under RouteLock, so that a connection's later hint cannot be overtaken by this one.
        auto lock = settings_.LockForUi();
        ConnectionsChanged(routing_.ConnectionCount(), false);
    }
    TakeStatusChange(true);
    ShowHint();
}

void TUiHandover::RefreshStatusLineSoon() {
    statusLineWanted_ = true;
    std::lock_guard hold(handoverLock_);
    RequestPassLocked();
}

void TUiHandover::RefreshStatusLine() {
    const LangTextFn langText = LangText();
    if (!listenState_.listening) {
        views_.tray.SetStatusLine(StatusLineShown(NotListeningStatus(listenState_, langText)));
        return;
    }
    // In per-network mode the line asks the network manager, which may stall: it is built on a
    // thread of its own, so that neither the window nor the end of the program waits for it.
    if (statusBusy_) {
        statusAgain_ = true;  // built again once the running one is shown
        return;
    }
    statusBusy_ = true;
    if (statusWorker_.joinable())
        statusWorker_.join();  // ended already: it only hands its line over
    statusWorker_ = std::thread([this, langText] {
        std::string line = routing_.StatusLine(langText);
        std::lock_guard hold(handoverLock_);
        statusLine_ = std::move(line);
        RequestPassLocked();
    });
}

void TUiHandover::StartStatusTimer(int intervalMs) {
    statusTimer_ = views_.ui.CreateTimer(intervalMs, [this] { RefreshStatusLine(); });
}

void TUiHandover::Stop() {
    statusTimer_.reset();
    if (statusWorker_.joinable())
        statusWorker_.join();
}

}  // namespace courlane
