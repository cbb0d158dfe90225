// The program's hidden window: it owns the tray icon and its menu, takes the icon's clicks,
// the calls of other threads and of a second start, and the end of the Windows session.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "band_menu.h"
#include "tray_icon.h"

namespace courlane {

// What the tray's user asks for; each runs on the user-interface thread.
struct TTrayHandlers {
    std::function<void()> TrayMenuPopup;  // the menu opens: its captions and status line
    std::function<void()> menuOptionClick;
    std::function<void()> menuAboutClick;
    std::function<void()> menuSiteAuteurClick;
    std::function<void()> MenuEmailAuteurClick;
    std::function<void()> Quit;
    std::function<void()> noticeClicked;  // a click on a balloon of ours
    std::function<void()> showRequested;  // a second start asked for the window
    std::function<void()> uiPass;         // other threads handed something over
    std::function<void()> endSession;     // Windows is ending: save now, the process ends next
};

// The hidden top-level window (not message-only: the shell's "TaskbarCreated" is broadcast to
// top-level windows). Without a display there is no window: the icon and the menu are absent,
// and calls from other threads arrive as thread messages of the user-interface thread.
class TTrayWindow {
public:
    static constexpr UINT IconId = 1;
    static constexpr UINT TrayCallbackMessage = WM_APP + 1;  // the icon's mouse and balloon
    static constexpr UINT UiPassMessage = WM_APP + 2;        // a pass for other threads' news

    // Creates the window on the calling (user-interface) thread; the icons stay the caller's.
    TTrayWindow(TTrayHandlers handlers, HICON icon, HICON notListeningIcon);
    ~TTrayWindow();
    TTrayWindow(const TTrayWindow&) = delete;
    TTrayWindow& operator=(const TTrayWindow&) = delete;

    HWND Handle() const { return window_; }
    TTrayIcon* Icon() const { return icon_.get(); }  // null without a window
    TBandMenu& Menu() { return menu_; }

    // Asks for a uiPass on the user-interface thread; safe from any thread, never waits.
    void RequestPass() const;
    // Runs a thread message meant for this window (when there is no window); false for others.
    bool HandleThreadMessage(const MSG& message) const;
    // Opens the menu at the pointer and runs the chosen item (TrayIconClick).
    void TrayIconClick();
    // Runs the handler of the menu item id.
    void RunItem(UINT id);

    // The class of the window, by which a second start finds the first.
    static const wchar_t* ClassName();
    // The message a second start sends to the first one's window; the window answers it
    // with ShowTaken while it takes the request.
    static UINT ShowRequestMessage();
    static constexpr LRESULT ShowTaken = 0x5348;
    // From now on the show request goes unanswered (the program is ending): a second start
    // then waits for the instance lock instead.
    void StopTakingShowRequests() { takesShowRequests_ = false; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    TTrayHandlers handlers_;
    DWORD threadId_;                   // the user-interface thread
    HWND window_ = nullptr;            // null without a display
    TBandMenu menu_;                   // TrayMenu
    std::unique_ptr<TTrayIcon> icon_;  // TrayIcon, with the window
    UINT taskbarCreated_;              // the shell started again
    bool sessionEnded_ = false;        // endSession has run
    bool takesShowRequests_ = true;    // a second start's request is answered
};

}  // namespace courlane
