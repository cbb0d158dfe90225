/*
 * Shows a text in a small modal information window with an icon, a read-only multi-line edit, an
 * etched line and an owner-drawn OK button. The constructor registers the window class once,
 * creates two fonts and the window, then installs the object pointer and WindowProc so that
 * messages reach OnMessage. Layout places the children from the client size. ShowInfo fills the
 * edit, disables the owner and runs its own message loop until showing_ turns false, which
 * btnOKClick does for OK and Close. It then re-enables the owner and hides the window, which is
 * kept for later calls until the destructor.
 */
#include "info_window.h"

#include <algorithm>

#include "message_box.h"
#include "wide_text.h"

namespace courlane {

namespace {

constexpr wchar_t kClassName[] = L"CourlaneInformation";
constexpr int kWidth = 445;  // the window as laid out, at 96 dots per inch
constexpr int kHeight = 128;
constexpr int kLeft = 432;
constexpr int kTop = 183;

// Pixels at 96 dots per inch to the screen's.
int Scaled(int pixels) {
    // Uses the whole screen's dc, since the window is placed before it exists.
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return MulDiv(pixels, dpi, 96);
}

// An edit control starts a line at CR LF only.
std::wstring WithCrLf(std::string_view text) {
    const std::wstring wide = Widen(text);
    std::wstring lines;
    lines.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        // A CR goes in only before a bare LF, so "a\r\nb" stays as it is and "a\nb" becomes
        // "a\r\nb".
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r'))
            lines += L'\r';
        lines += wide[i];
    }
    return lines;
}

// Moves window into the work area of its monitor where its laid-out place lies partly outside.
void KeepOnScreen(HWND window) {
    RECT place{};
    GetWindowRect(window, &place);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromRect(&place, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    const RECT& area = monitor.rcWork;
    const int width = place.right - place.left;
    const int height = place.bottom - place.top;
    // Clamps to the work area. With a right edge of 1920 and a width of 445, a left of 1600
    // becomes 1475. When the window is wider than the area, the max applied last keeps its left
    // edge on screen.
    const int left = std::max(area.left, std::min(place.left, area.right - width));
    const int top = std::max(area.top, std::min(place.top, area.bottom - height));
    if (left != place.left || top != place.top)
        SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RegisterClassOnce(HINSTANCE instance) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A later TForm1 finds the class already registered and reuses it.
    if (GetClassInfoExW(instance, kClassName, &existing))
        return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;  // replaced per window once created
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // COLOR_BTNFACE + 1 is the Win32 form for a system colour used as a class brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

}  // namespace

TForm1::TForm1(HWND owner) : owner_(owner) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterClassOnce(instance);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // The system's message font, with a bold copy made from the same LOGFONT.
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    metrics.lfMessageFont.lfWeight = FW_BOLD;
    boldFont_ = CreateFontIndirectW(&metrics.lfMessageFont);

    // A resizable tool window whose caption has no buttons: OK is the way out.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME, kClassName, L"Information",
                              WS_POPUP | WS_CAPTION | WS_THICKFRAME, Scaled(kLeft), Scaled(kTop),
                              Scaled(kWidth), Scaled(kHeight), owner, nullptr, instance, nullptr);
    // With no window, ShowInfo falls back to writing the text to standard error.
    if (window_ == nullptr)
        return;
    KeepOnScreen(window_);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The user data is set before the procedure is swapped, so WindowProc finds the form from the
    // first message it sees. Messages sent during CreateWindowExW went to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::WindowProc));

    // Children are created at zero size; Layout gives them their places.
    auto child = [&](const wchar_t* windowClass, const wchar_t* text, DWORD style, int id) {
        HWND control =
            CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                            window_, reinterpret_cast<HMENU>(INT_PTR{id}), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return control;
    };
    HWND picture = child(L"STATIC", nullptr, SS_ICON, Image1);
    SendMessageW(picture, STM_SETICON,
                 reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_INFORMATION)), 0);
    // The scroll bar comes only for a text taller than the box (FitScrollBar).
    child(L"EDIT", L"MemoMess", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, MemoMess);
    child(L"STATIC", nullptr, SS_ETCHEDHORZ, Bevel1);
    HWND ok = child(L"BUTTON", L"OK", BS_OWNERDRAW | WS_TABSTOP, btnOK);
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), FALSE);
    Layout();
}

TForm1::~TForm1() {
    if (window_ != nullptr)
        DestroyWindow(window_);
    DeleteObject(font_);
    DeleteObject(boldFont_);
}

void TForm1::ShowInfo(const std::string& text) {
    if (window_ == nullptr) {
        WriteToStderr(text);
        return;
    }
    SetDlgItemTextW(window_, MemoMess, WithCrLf(text).c_str());
    FitScrollBar();
    // The owner is re-enabled afterward only if this call disabled it.
    const bool ownerEnabled = owner_ != nullptr && IsWindowEnabled(owner_);
    if (ownerEnabled)
        EnableWindow(owner_, FALSE);
    showing_ = true;
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(GetDlgItem(window_, btnOK));

    // A nested loop that keeps the caller waiting. IsDialogMessageW gives the window Tab and Enter
    // handling.
    MSG message;
    while (showing_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW removed the WM_QUIT, so posting it again lets the outer loop see it and
            // end too.
            PostQuitMessage(static_cast<int>(message.wParam));  // the outer loop ends too
            break;
        }
        if (got < 0)
            break;
        if (!IsDialogMessageW(window_, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    showing_ = false;
    if (ownerEnabled)
        EnableWindow(owner_, TRUE);  // before the hide, so that the owner takes the focus back
    ShowWindow(window_, SW_HIDE);
    // The window the box spoke over is the active one again.
    if (owner_ != nullptr && IsWindowVisible(owner_))
        SetForegroundWindow(owner_);
}

void TForm1::FitScrollBar() {
    HWND memo = GetDlgItem(window_, MemoMess);
    if (memo == nullptr)
        return;
    RECT box{};
    GetClientRect(memo, &box);
    HDC dc = GetDC(memo);
    const HGDIOBJ old = SelectObject(dc, font_);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(memo, dc);
    const LRESULT lines = SendMessageW(memo, EM_GETLINECOUNT, 0, 0);
    // Lines are counted as the edit wraps them. Five lines of a 16-pixel font are 80 pixels, more
    // than a 60-pixel box, so the bar is shown.
    const bool tall = metrics.tmHeight > 0 && lines * metrics.tmHeight > box.bottom;
    ShowScrollBar(memo, SB_VERT, tall);
}

void TForm1::Close() {
    btnOKClick();
}

void TForm1::btnOKClick() {
    showing_ = false;
    PostMessageW(window_, WM_NULL, 0, 0);  // wakes the loop of ShowInfo
}

void TForm1::Layout() {
    RECT client{};
    GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int gap = Scaled(8);
    const int buttonWidth = Scaled(73);
    const int buttonHeight = Scaled(25);
    // With a client 100 pixels high at 96 dots per inch, the button top is 100 - 8 - 25 = 67, the
    // bevel is at 59, and the edit is 59 - 16 = 43 high.
    const int buttonTop = height - gap - buttonHeight;
    const int bevelTop = buttonTop - gap;
    // Past the 32-pixel icon: 8 + 32 + 4 = 44 at 96 dots per inch.
    const int memoLeft = gap + Scaled(32) + gap / 2;
    MoveWindow(GetDlgItem(window_, Image1), gap, gap, Scaled(32), Scaled(32), TRUE);
    MoveWindow(GetDlgItem(window_, MemoMess), memoLeft, gap, width - memoLeft - gap,
               bevelTop - 2 * gap > 0 ? bevelTop - 2 * gap : 0, TRUE);
    MoveWindow(GetDlgItem(window_, Bevel1), gap, bevelTop, width - 2 * gap, 2, TRUE);
    MoveWindow(GetDlgItem(window_, btnOK), width - gap - buttonWidth, buttonTop, buttonWidth,
               buttonHeight, TRUE);
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return form->OnMessage(message, wParam, lParam);
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == btnOK)
                btnOKClick();
            return 0;
        case WM_CLOSE:
            return 0;  // only OK closes the window
        case WM_SIZE:
            Layout();
            FitScrollBar();
            return 0;
        case WM_CTLCOLORSTATIC:
            // The message box shows in the window's colour, as a note rather than a field.
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            // A read-only edit asks for its colours through WM_CTLCOLORSTATIC, so the returned
            // brush paints its background.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_DRAWITEM: {
            // OK in bold blue on an ordinary push button.
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // Any other owner-drawn control falls through to DefWindowProcW.
            if (item.CtlID != btnOK)
                break;
            RECT face = item.rcItem;
            DrawFrameControl(item.hDC, &face, DFC_BUTTON,
                             DFCS_BUTTONPUSH | ((item.itemState & ODS_SELECTED) ? DFCS_PUSHED : 0));
            SetBkMode(item.hDC, TRANSPARENT);
            SetTextColor(item.hDC, RGB(0, 0, 255));
            const HGDIOBJ old = SelectObject(item.hDC, boldFont_);
            DrawTextW(item.hDC, L"OK", 2, &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectObject(item.hDC, old);
            if (item.itemState & ODS_FOCUS) {
                // The focus rectangle sits 4 pixels inside the button's frame.
                InflateRect(&face, -4, -4);
                DrawFocusRect(item.hDC, &face);
            }
            return TRUE;
        }
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace courlane
