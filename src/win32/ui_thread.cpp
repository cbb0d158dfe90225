#include "ui_thread.h"

#include <map>

namespace courlane {

namespace {

// What each thread timer runs. Timers are set, fired and killed on the user-interface thread
// only, so the table needs no lock.
std::map<UINT_PTR, std::function<void()>>& Timers() {
    static std::map<UINT_PTR, std::function<void()>> timers;
    return timers;
}

VOID CALLBACK TimerFired(HWND, UINT, UINT_PTR id, DWORD) {
    const auto found = Timers().find(id);
    if (found != Timers().end()) {
        const std::function<void()> tick = found->second;  // the tick may kill its own timer
        tick();
    }
}

UINT_PTR StartTimer(int intervalMs, std::function<void()> tick) {
    const UINT_PTR id =
        SetTimer(nullptr, 0, static_cast<UINT>(intervalMs > 0 ? intervalMs : 1), &TimerFired);
    if (id != 0)
        Timers()[id] = std::move(tick);
    return id;
}

void StopTimer(UINT_PTR id) {
    if (id == 0)
        return;
    KillTimer(nullptr, id);
    Timers().erase(id);
}

// A thread timer while the object lives.
class TWin32Timer : public TUiTimer {
public:
    TWin32Timer(int intervalMs, std::function<void()> tick)
        : id_(StartTimer(intervalMs, std::move(tick))) {}
    ~TWin32Timer() override { StopTimer(id_); }

private:
    UINT_PTR id_;
};

}  // namespace

TWin32UiThread::TWin32UiThread(TTrayWindow& window) : window_(window) {}

TWin32UiThread::~TWin32UiThread() {
    StopTimer(passTimer_);
}

void TWin32UiThread::RequestPass(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) {
        window_.RequestPass();  // any thread
        return;
    }
    // The user-interface thread asks for a later pass: one timer, the latest delay.
    StopTimer(passTimer_);
    passTimer_ = StartTimer(static_cast<int>(delay.count()), [this] {
        StopTimer(passTimer_);
        passTimer_ = 0;
        window_.RequestPass();
    });
}

void TWin32UiThread::ServeEvents() {
    MSG message;
    const UINT served = PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE;
    while (PeekMessageW(&message, nullptr, 0, 0, served)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that ends
            return;
        }
        Dispatch(message);
    }
}

void TWin32UiThread::EndLoop() {
    PostQuitMessage(0);
}

std::unique_ptr<TUiTimer> TWin32UiThread::CreateTimer(int intervalMs, std::function<void()> tick) {
    return std::make_unique<TWin32Timer>(intervalMs, std::move(tick));
}

int TWin32UiThread::Run(const std::function<bool(MSG&)>& dialogMessage) {
    MSG message;
    while (true) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(message.wParam);
        if (got < 0)
            return 1;
        if (dialogMessage && dialogMessage(message))
            continue;
        Dispatch(message);
    }
}

void TWin32UiThread::Dispatch(MSG& message) {
    if (window_.HandleThreadMessage(message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

}  // namespace courlane
