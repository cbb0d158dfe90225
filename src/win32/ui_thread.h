// The user-interface thread of the Win32 program: its message loop, the passes other threads
// ask for, and its timers.
#pragma once

#include <windows.h>

#include <functional>

#include "main_view.h"
#include "tray_window.h"

namespace courlane {

// Runs on the thread that creates it, which must be the one that created the tray window.
class TWin32UiThread : public TUiThread {
public:
    explicit TWin32UiThread(TTrayWindow& window);
    ~TWin32UiThread() override;

    // Posts a pass to the tray window (without a display, to the thread); a delay is a timer.
    void RequestPass(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) override;
    // Dispatches waiting painting, timers, sent and posted messages, never the user's input.
    void ServeEvents() override;
    // Ends Run's loop.
    void EndLoop() override;
    // No window could be made: no display.
    bool Headless() override { return window_.Handle() == nullptr; }
    std::unique_ptr<TUiTimer> CreateTimer(int intervalMs, std::function<void()> tick) override;

    // The message loop, until EndLoop or WM_QUIT; gives the exit code. dialogMessage may take
    // a message first (keyboard navigation of the windows' controls).
    int Run(const std::function<bool(MSG&)>& dialogMessage = {});

private:
    // Dispatches one message taken from the queue.
    void Dispatch(MSG& message);

    TTrayWindow& window_;
    UINT_PTR passTimer_ = 0;  // the timer of a delayed pass, 0 when none runs
};

}  // namespace courlane
