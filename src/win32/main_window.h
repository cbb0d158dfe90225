// frmMain: the options window, with its options and about pages, status labels, OK and
// Cancel. A view: what the buttons do is the application's, reached through the events.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "about_page.h"
#include "dialog_util.h"
#include "form_rules.h"
#include "options_page.h"

namespace courlane {

struct TMainWindowEvents {
    std::function<void()> ok;        // btnValideParamClick: OK, or Enter
    std::function<void()> cancel;    // btnCancelClick: Cancel, Escape, or closing the window
    std::function<void()> language;  // rbFrenchClick: the user picked the other language
    std::function<void()> shown;     // FormShow: the window is about to become visible
};

class TfrmMain {
public:
    enum class TPage { Options, About };

    // Creates the window hidden, centred on the screen, at its smallest size.
    TfrmMain(TTextFn text, TMainWindowEvents events);
    ~TfrmMain();
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;
    HWND Handle() const { return window_; }

    // Captions, hints, tab texts and grid headers in the current language, then the
    // version labels.
    void ApplyLanguage();
    // Makes page the current page and shows the window above the others.
    void ShowPage(TPage page);
    TPage CurrentPage() const;
    void Hide();
    bool Visible() const { return IsWindowVisible(window_) != FALSE; }
    void SetLabelAddr(const std::string& text);
    void SetLabelCnx(const std::string& text);
    // The client area's size, which the user may enlarge beyond the smallest one.
    TWindowSize Size() const;
    // Takes a size an earlier run stored, within the screen's work area, and centres.
    void SetSize(TWindowSize size);
    TWindowSize SmallestSize() const { return smallest_; }
    // Keyboard handling of the window (Tab, Enter is OK, Escape is Cancel) for a message
    // of the loop; true when the message was the window's.
    bool PreTranslateMessage(MSG& message);

    TOptionsPage onglet1;
    TAboutPage OngletAbout;

private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInit();
    void LayOut();
    void ShowCurrentPage();
    void DrawButton(const DRAWITEMSTRUCT& item);
    void Centre();
    HWND Control(int id) const { return GetDlgItem(window_, id); }

    TTextFn text_;
    TMainWindowEvents events_;
    HWND window_ = nullptr;
    TFont bold_;
    TWindowSize smallest_;  // the client area as the template made it
    SIZE smallestFrame_{};  // the whole window then
    RECT initial_[5]{};     // tabs, two labels, two buttons, as the template placed them
};

}  // namespace courlane
