// TForm1: the modal information window with its one OK button.
#pragma once

#include <windows.h>

#include <string>

namespace courlane {

// The window's controls, named after them; OK is the dialog's own OK so that Enter presses it.
enum TForm1Control : int {
    Image1 = 301,    // the information picture
    MemoMess = 302,  // the message, typing discarded
    Bevel1 = 303,    // the line under the message
    btnOK = IDOK,    // the only way to close the window
};

class TForm1 {
public:
    // Creates the hidden window; owner (may be null) takes no input while it shows. Without a
    // display there is no window, and ShowInfo writes to standard error.
    explicit TForm1(HWND owner = nullptr);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Shows text (line breaks start new lines) and returns once OK closed the window.
    void ShowInfo(const std::string& text);
    // The window, null when none could be made.
    HWND Handle() const { return window_; }
    // Whether ShowInfo is waiting for OK.
    bool Showing() const { return showing_; }
    // Ends a ShowInfo in progress as OK does (the program is ending).
    void Close();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void btnOKClick();
    // Places the controls for the window's client size.
    void Layout();
    // Gives the text its scroll bar when, and only when, it is taller than its box.
    void FitScrollBar();

    HWND owner_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;      // the message font of the system
    HFONT boldFont_ = nullptr;  // the OK button's
    bool showing_ = false;      // a ShowInfo waits
};

}  // namespace courlane
