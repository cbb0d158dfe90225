// frmMain: the options window with its options and about pages, status labels, OK and Cancel,
// and the splash, the message boxes and the information window: the window side that the
// application core drives. What the controls do is the core's, reached through the events.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "about_page.h"
#include "dialog_util.h"
#include "main_view.h"
#include "options_page.h"

namespace courlane {

class TForm1;
class TSplashForm;

// The handlers of the window's controls (the core's, in the program).
struct TMainWindowEvents {
    std::function<void()> ok;                   // btnValideParamClick: OK, or Enter
    std::function<void()> cancel;               // btnCancelClick: Cancel, Escape, Alt+F4
    std::function<void(bool french)> language;  // rbFrenchClick: a language button picked
    std::function<void()> modeClicked;          // AutomaticTunnellingModeClick
    std::function<void()> shown;                // FormShow: the window is becoming visible
};

class TWin32MainWindow : public TOptionsView, public TDialogView, public TSplashView {
public:
    // Creates the window hidden, centred, at its smallest size. Without a display there is
    // no window: the calls then do nothing, and the boxes write to standard error.
    explicit TWin32MainWindow(HINSTANCE instance = GetModuleHandleW(nullptr));
    ~TWin32MainWindow() override;
    TWin32MainWindow(const TWin32MainWindow&) = delete;
    TWin32MainWindow& operator=(const TWin32MainWindow&) = delete;

    HWND Handle() const { return window_; }
    // Until the handlers are set, the controls' events reach no one.
    void SetEvents(TMainWindowEvents events) { events_ = std::move(events); }
    bool Visible() const { return window_ && IsWindowVisible(window_); }
    TPage CurrentPage() const;
    // The first start's notice while it is open, else null.
    HWND ModelessNotice() const { return notice_; }
    TForm1& InfoWindow() { return *Form1; }
    // Keyboard handling of the window (Tab, Enter is OK, Escape is Cancel) for a message
    // of the loop; true when the message was the window's.
    bool PreTranslateMessage(MSG& message);

    TOptionsPage onglet1;
    TAboutPage OngletAbout;

    // TSplashView
    void ShowSplash() override;
    void HideSplash() override;
    void CloseSplash() override;

    // TOptionsView
    void ShowPage(TPage page) override;
    void HideWindow() override;
    void ScrollOptionsToTop() override;
    void SetOptionsFields(const TOptionsFields& fields) override;
    TOptionsFields OptionsFields() override;
    void FocusField(TOptionsField field, int row) override;
    void EnableManualGroups(bool enabled) override;
    void SetRunAtLogon(bool on) override;
    bool RunAtLogon() override;
    void SelectLanguage(bool french) override;
    void SetRasRows(const std::vector<TGridRow>& rows) override;
    void AddRasRows(const std::vector<TGridRow>& rows) override;
    std::vector<TGridRow> RasRows() override;
    void ApplyLanguage(const TWindowTexts& texts) override;
    void SetUpstreamLabel(const std::string& text) override;
    void SetConnectionLabel(const std::string& text) override;
    TWindowSize WindowSize() override;
    // The size the window opens at: tall enough for every group of the options page where
    // the screen's work area allows it.
    TWindowSize DefaultWindowSize() override { return default_; }
    // The smallest size it may be given.
    TWindowSize SmallestWindowSize() const { return smallest_; }
    void SetWindowSize(TWindowSize size) override;
    void ShowModelessNotice(const std::string& text) override;

    // TDialogView
    void ShowMessageBox(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    void ShowInfo(const std::string& text) override;

private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK NoticeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInit();
    void LayOut();
    void ShowCurrentPage();
    void DrawButton(const DRAWITEMSTRUCT& item);
    void Centre();
    void CloseNotice();
    // The owner of a box: the window while it shows, else none.
    HWND BoxOwner() const;
    HWND Control(int id) const { return GetDlgItem(window_, id); }
    template <class... TArgs>
    void Raise(const std::function<void(TArgs...)>& event, TArgs... args) {
        if (event)
            event(args...);
    }

    HINSTANCE instance_;
    TMainWindowEvents events_;
    HWND window_ = nullptr;
    HWND notice_ = nullptr;
    TFont bold_;
    TWindowSize smallest_;  // the client area as the template made it
    SIZE smallestFrame_{};  // the whole window then
    TWindowSize default_;   // the client area it opens at
    RECT initial_[5]{};     // tabs, two labels, two buttons, as the template placed them
    std::unique_ptr<TSplashForm> splash_;
    std::unique_ptr<TForm1> Form1;  // the information window
};

}  // namespace courlane
