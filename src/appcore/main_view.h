// What the application core asks of a front end, one interface per role: the tray, the options
// window, the modal boxes, the splash, and the user-interface thread. Each front end (Qt,
// Win32) implements them; the core calls them on the user-interface thread only, except
// TUiThread::RequestPass, which any thread may call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "view_data.h"

namespace courlane {

// The captions of the tray menu's items, in the current language (TrayMenuPopup).
struct TTrayMenuTexts {
    std::string menuOption;           // "MenuOption"
    std::string menuAbout;            // "MenuAbout"
    std::string menuSiteAuteur;       // "MenuSiteAuteur"
    std::string MenuEmailAuteur;      // "MenuEmailAuteur"
    std::string menuQuitterCourlane;  // "MenuQuitterCourlane"
};

// The icon in the notification area and its menu.
class TTrayView {
public:
    virtual ~TTrayView() = default;
    // The icon's hint, its short part alone (the notification area may cut it further).
    virtual void SetHint(const std::string& text) = 0;
    // The ordinary icon while the relay listens, the not-listening one otherwise.
    virtual void SetListening(bool listening) = 0;
    // The menu's first line, never enabled: the route in force, or why nothing listens, as the
    // menu shows it (one line, cut to its width: StatusLineShown).
    virtual void SetStatusLine(const std::string& text) = 0;
    // A desktop notice of a refused or failed connection; a click on it should call
    // TApplicationCore::ShowOptions. Without a desktop it shows nothing.
    virtual void ShowNotice(const std::string& title, const std::string& body) = 0;
    // The captions of the menu's items, set each time the menu opens.
    virtual void SetMenuTexts(const TTrayMenuTexts& texts) = 0;
};

// The pages of the main window.
enum class TPage { Options, About };

// The main window: its options and about pages, status labels, OK and Cancel, and the first
// start's notice beside it.
class TOptionsView {
public:
    virtual ~TOptionsView() = default;

    // Makes page the current one and shows the window, mapped and raised.
    virtual void ShowPage(TPage page) = 0;
    // Hides the window (OK, Cancel), and the notice beside it.
    virtual void HideWindow() = 0;
    // Scrolls the options page back to its top.
    virtual void ScrollOptionsToTop() = 0;

    // The options controls that map to settings: fill them, and read them as they stand.
    virtual void SetOptionsFields(const TOptionsFields& fields) = 0;
    virtual TOptionsFields OptionsFields() = 0;
    // Shows the options page and gives the focus to a control that OK refused, scrolled into
    // view; for RasGrid, the port cell of data row row.
    virtual void FocusField(TOptionsField field, int row) = 0;
    // Enables the provider table and the fixed-server group, or greys both out.
    virtual void EnableManualGroups(bool enabled) = 0;
    // CheckBoxRun: start at logon.
    virtual void SetRunAtLogon(bool on) = 0;
    virtual bool RunAtLogon() = 0;
    // Selects rbFrench or rbEnglish; the selection made here does not call the core back.
    virtual void SelectLanguage(bool french) = 0;

    // RasGrid's data rows: fill them (no row leaves the grid as it is), and read them with
    // an edit in progress included.
    virtual void SetRasRows(const std::vector<TGridRow>& rows) = 0;
    virtual std::vector<TGridRow> RasRows() = 0;
    // Adds rows below those shown, which keep what the user typed, an edit in progress
    // included; the lone blank row of a grid with nothing stored gives way to them.
    virtual void AddRasRows(const std::vector<TGridRow>& rows) = 0;

    // Puts the current language's texts on the window (captions, hints, tab captions, grid
    // headers, the version label), and the time of the program's file beside the version
    // (ApplyLanguage).
    virtual void ApplyLanguage(const TWindowTexts& texts) = 0;

    // LabelAddr: the upstream of the latest connection, or empty.
    virtual void SetUpstreamLabel(const std::string& text) = 0;
    // LabelCnx: the tray hint, repeated.
    virtual void SetConnectionLabel(const std::string& text) = 0;

    // The window's size now, its smallest (and first) size, and a size to take (within the
    // screen, centred).
    virtual TWindowSize WindowSize() = 0;
    virtual TWindowSize DefaultWindowSize() = 0;
    virtual void SetWindowSize(TWindowSize size) = 0;

    // A notice that stays open beside the options page without blocking it (the first start's
    // word on the three modes); it goes when the window is hidden.
    virtual void ShowModelessNotice(const std::string& text) = 0;
};

// The modal boxes: each returns once the user closed it.
class TDialogView {
public:
    virtual ~TDialogView() = default;
    // The platform's standard message box with OK (an information, an error). Without a
    // display the text goes to standard error and the flow goes on as if OK was pressed.
    virtual void ShowMessageBox(const std::string& text) = 0;
    virtual void ShowErrorBox(const std::string& text) = 0;
    // The information window (ShowInfo): the text, and OK.
    virtual void ShowInfo(const std::string& text) = 0;
};

// The splash, from early in start-up until the relay has been started.
class TSplashView {
public:
    virtual ~TSplashView() = default;
    virtual void ShowSplash() = 0;
    // Takes it off the screen for a message box meanwhile.
    virtual void HideSplash() = 0;
    virtual void CloseSplash() = 0;
};

// A repeating timer of the user-interface thread; destroying it stops it.
class TUiTimer {
public:
    virtual ~TUiTimer() = default;
};

// The front end's user-interface thread and its message loop.
class TUiThread {
public:
    virtual ~TUiThread() = default;
    // Asks for TApplicationCore::TakeHandover to run on the user-interface thread, after at
    // least delay. Any thread may ask with no delay (Qt: QMetaObject::invokeMethod by name,
    // queued; Win32: PostMessage); a delay is asked for from the user-interface thread only
    // (a timer). Asking again before the pass ran may give one pass or more.
    virtual void RequestPass(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) = 0;
    // Serves pending painting and posted work once, but no user input: the user-interface
    // thread waits for RouteLock so, while a relay thread chooses an upstream.
    virtual void ServeEvents() = 0;
    // Ends the message loop (Quit, or a start-up that asked to end).
    virtual void EndLoop() = 0;
    // Whether the program runs without a display (no windows, no notices: standard error).
    virtual bool Headless() = 0;
    // A timer that runs tick on the user-interface thread every intervalMs, until it is
    // destroyed (the relay's idle check).
    virtual std::unique_ptr<TUiTimer> CreateTimer(int intervalMs, std::function<void()> tick) = 0;
};

// The views a front end gives the core, by role. They outlive the core.
struct TViews {
    TTrayView& tray;
    TOptionsView& options;
    TDialogView& dialogs;
    TSplashView& splash;
    TUiThread& ui;
};

}  // namespace courlane
