/*
 * Builds the options dialog from a resource and lets the application core drive it. The
 * constructor creates it modeless with this object as the parameter, Proc stores that pointer at
 * WM_INITDIALOG, and OnMessage turns buttons, keys, tab changes and closing into the core's
 * events. OnInit records the designed sizes and control rectangles, which LayOut and SetWindowSize
 * then use to stretch the tabs and labels and to move the buttons as the frame grows. Setters and
 * getters pass through to onglet1, its grid and OngletAbout. A separate modeless notice dialog
 * sits beside the window and closes with it.
 */
#include "win32_main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "control_ids.h"
#include "control_names.h"
#include "info_window.h"
#include "message_box.h"
#include "splash.h"
#include "wide_text.h"

namespace courlane {

namespace {

// The controls that follow the window's size, in the order of initial_.
// Asks the window, once the focus has moved, to bring the focused control into view.
constexpr UINT kShowFocusMessage = WM_APP + 40;

// Index 0 is the tab control, 1 and 2 are the labels that widen, and 3 and 4 are the buttons that
// move; LayOut indexes initial_ by this order.
constexpr int kAnchored[] = {IDC_Onglets, IDC_LabelAddr, IDC_LabelCnx, IDC_btnValideParam,
                             IDC_btnCancel};

RECT ChildRect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    // Maps the two corners from screen to parent client coordinates, which is what SetWindowPos
    // expects for a child.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void Place(HWND control, const RECT& rect) {
    SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Line breaks as a multi-line edit shows them: CR LF.
std::string WithCrLf(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a lone LF gets a CR, so text that already has CR LF keeps it as it is: "a\nb"
        // becomes "a\r\nb", while "a\r\nb" stays unchanged.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}

}  // namespace

TWin32MainWindow::TWin32MainWindow(HINSTANCE instance) : instance_(instance) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC =
        ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    // WM_INITDIALOG, and with it OnInit, runs inside this call, so window_ and the pages exist
    // before Form1 is made. If the dialog cannot be created, window_ stays null and the methods
    // that test it return early.
    CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_frmMain), nullptr, Proc,
                       reinterpret_cast<LPARAM>(this));
    Form1 = std::make_unique<TForm1>(window_);
}

TWin32MainWindow::~TWin32MainWindow() {
    // The notice is owned by window_, so it is destroyed before the main dialog.
    CloseNotice();
    Form1.reset();
    splash_.reset();
    if (window_)
        DestroyWindow(window_);
}

INT_PTR CALLBACK TWin32MainWindow::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Every message before WM_INITDIALOG finds no pointer and returns FALSE, leaving it to the
        // dialog manager.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        reinterpret_cast<TWin32MainWindow*>(lParam)->window_ = dialog;
    }
    auto* self = reinterpret_cast<TWin32MainWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->OnMessage(message, wParam, lParam) : FALSE;
}

void TWin32MainWindow::OnInit() {
    bold_.Reset(MakeBoldFont(window_));
    SetControlText(Control(IDC_btnValideParam), "OK");
    HWND tabs = Control(IDC_Onglets);
    // Creates two empty tabs: 0 is the options page and 1 the about page, as CurrentPage reads
    // them. Their captions come later from ApplyLanguage.
    for (int i = 0; i < 2; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(L"");
        TabCtrl_InsertItem(tabs, i, &item);
    }
    // The language callback passes onglet1.French(), so the event carries the choice the page
    // shows at that moment.
    onglet1.Create(window_, {[this] { Raise(events_.modeClicked); },
                             [this] { Raise(events_.language, onglet1.French()); }});
    OngletAbout.Create(window_);
    RECT client{}, frame{};
    GetClientRect(window_, &client);
    GetWindowRect(window_, &frame);
    // The designed client size is the smallest the window may get; smallestFrame_ is the same in
    // outer size, for WM_GETMINMAXINFO and SetWindowSize.
    smallest_ = {client.right, client.bottom};
    smallestFrame_ = {frame.right - frame.left, frame.bottom - frame.top};
    for (size_t i = 0; i < std::size(kAnchored); ++i)
        initial_[i] = ChildRect(Control(kAnchored[i]));
    LayOut();
    // It opens tall enough to show every group without scrolling, as far as the work area
    // lets it; a size the user gave it later replaces this one (SetWindowSize).
    default_ = smallest_;
    if (smallest_.width > 0) {
        // Example: a designed client of 400x300 with HiddenHeight 150 asks for 400x450.
        // SetWindowSize may clamp this to the work area, and the size read back becomes default_.
        SetWindowSize({smallest_.width, smallest_.height + onglet1.HiddenHeight()});
        default_ = WindowSize();
    }
    ShowCurrentPage();
    Centre();
}

INT_PTR TWin32MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInit();
            return TRUE;
        case WM_SIZE:
            LayOut();
            return TRUE;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            if (smallestFrame_.cx > 0)
                limits->ptMinTrackSize = {smallestFrame_.cx, smallestFrame_.cy};
            return TRUE;
        }
        case WM_SHOWWINDOW:
            // lParam zero means ShowWindow itself was called, not a parent's minimise or restore,
            // so shown is raised only when the program shows the window.
            if (wParam && lParam == 0)
                Raise(events_.shown);
            // Returning FALSE leaves the message to the dialog manager as well.
            return FALSE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == IDC_Onglets && header->code == TCN_SELCHANGE) {
                ShowCurrentPage();
                return TRUE;
            }
            return FALSE;
        }
        case WM_DRAWITEM:
            DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                // The dialog manager sends IDOK for Enter pressed on any control, so the focused
                // control decides between Cancel and OK.
                case IDOK:  // Enter: on Cancel it is Cancel, anywhere else OK
                    if (GetFocus() == Control(IDC_btnCancel)) {
                        Raise(events_.cancel);
                        return TRUE;
                    }
                    [[fallthrough]];
                case IDC_btnValideParam:
                    Raise(events_.ok);
                    return TRUE;
                case IDCANCEL:  // Escape
                case IDC_btnCancel:
                    Raise(events_.cancel);
                    return TRUE;
            }
            return FALSE;
        case WM_NEXTDLGCTL:  // Tab: the focus moves once the dialog's own handling has run
            // Posting defers the scroll until after the dialog manager has moved the focus, so
            // ScrollIntoView sees the newly focused control.
            PostMessageW(window_, kShowFocusMessage, 0, 0);
            return FALSE;
        case kShowFocusMessage:
            onglet1.ScrollIntoView(GetFocus());
            return TRUE;
        case WM_CLOSE:  // the close box, Alt+F4: closing is Cancel
            Raise(events_.cancel);
            return TRUE;
    }
    return FALSE;
}

void TWin32MainWindow::LayOut() {
    // Before OnInit sets smallest_, WM_SIZE is ignored because there are no recorded rectangles to
    // lay out from.
    if (smallest_.width == 0)
        return;
    RECT client{};
    GetClientRect(window_, &client);
    // The growth is how far the client exceeds the designed size, never negative. Example:
    // designed 400 wide and now 520 gives growX 120, so the tabs and labels widen by 120 and the
    // buttons move right by 120.
    const int growX = std::max(0L, client.right - smallest_.width);
    const int growY = std::max(0L, client.bottom - smallest_.height);
    RECT tabs = initial_[0];
    tabs.right += growX;
    tabs.bottom += growY;
    Place(Control(IDC_Onglets), tabs);
    // The status labels stretch along the foot; the buttons keep to its right.
    for (size_t i = 1; i <= 2; ++i) {
        RECT label = initial_[i];
        OffsetRect(&label, 0, growY);
        label.right += growX;
        Place(Control(kAnchored[i]), label);
    }
    // The buttons keep their size and move by both growths, keeping their distance from the
    // bottom-right corner.
    for (size_t i = 3; i <= 4; ++i) {
        RECT button = initial_[i];
        OffsetRect(&button, growX, growY);
        Place(Control(kAnchored[i]), button);
    }
    // The pages over the tabs' display area.
    RECT area = tabs;
    // With FALSE, the tab control's window rectangle becomes its display area, below the tab row,
    // in the same coordinates.
    TabCtrl_AdjustRect(Control(IDC_Onglets), FALSE, &area);
    onglet1.Place(area);
    OngletAbout.Place(area);
    // Everything, children included: a frame dragged larger exposes controls that moved there.
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TWin32MainWindow::ShowCurrentPage() {
    const bool about = CurrentPage() == TPage::About;
    ShowWindow(onglet1.Handle(), about ? SW_HIDE : SW_SHOW);
    ShowWindow(OngletAbout.Handle(), about ? SW_SHOW : SW_HIDE);
}

TPage TWin32MainWindow::CurrentPage() const {
    // Any selection other than 1, including -1 for none, counts as Options.
    return TabCtrl_GetCurSel(Control(IDC_Onglets)) == 1 ? TPage::About : TPage::Options;
}

void TWin32MainWindow::ShowSplash() {
    splash_ = courlane::ShowSplash();
}

void TWin32MainWindow::HideSplash() {
    if (splash_ && splash_->Handle())
        ShowWindow(splash_->Handle(), SW_HIDE);
}

void TWin32MainWindow::CloseSplash() {
    courlane::CloseSplash(splash_);
}

void TWin32MainWindow::ShowPage(TPage page) {
    if (!window_)
        return;
    TabCtrl_SetCurSel(Control(IDC_Onglets), page == TPage::About ? 1 : 0);
    ShowCurrentPage();
    ShowWindow(window_, SW_SHOWNORMAL);
    // HWND_TOPMOST and SetForegroundWindow bring the window over others when it is opened from the
    // tray.
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(window_);
}

void TWin32MainWindow::HideWindow() {
    CloseNotice();  // it speaks of the window, and goes with it
    if (window_)
        ShowWindow(window_, SW_HIDE);
}

void TWin32MainWindow::ScrollOptionsToTop() {
    onglet1.ScrollToTop();
}

void TWin32MainWindow::SetOptionsFields(const TOptionsFields& fields) {
    onglet1.SetFields(fields);
}

TOptionsFields TWin32MainWindow::OptionsFields() {
    return onglet1.Fields();
}

void TWin32MainWindow::FocusField(TOptionsField field, int row) {
    int id = 0;
    switch (field) {
        case TOptionsField::ServerIP:
            id = IDC_ServerIP;
            break;
        case TOptionsField::ServerPort:
            id = IDC_ServerPort;
            break;
        case TOptionsField::RasGrid:
            id = IDC_RasGrid;
            break;
        case TOptionsField::ListenIP:
            id = IDC_ListenIP;
            break;
        case TOptionsField::ListenPort:
            id = IDC_ListenPort;
            break;
        // None leaves the focus and the tab where they are.
        case TOptionsField::None:
            return;
    }
    // The switch runs first, so None returns even without a window.
    if (!window_)
        return;
    TabCtrl_SetCurSel(Control(IDC_Onglets), 0);
    ShowCurrentPage();
    HWND control = GetDlgItem(onglet1.Contents(), id);
    onglet1.ScrollIntoView(control);
    SetFocus(control);
    if (field == TOptionsField::RasGrid) {
        // Item -1 addresses every row, clearing all selection and focus so that only the given row
        // ends up selected.
        ListView_SetItemState(control, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_SetItemState(control, row, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(control, row, FALSE);
    } else {
        // Selects the whole text, so typing replaces it.
        SendMessageW(control, EM_SETSEL, 0, -1);
    }
}

void TWin32MainWindow::EnableManualGroups(bool enabled) {
    onglet1.EnableManualGroups(enabled);
}

void TWin32MainWindow::SetRunAtLogon(bool on) {
    onglet1.SetAutoStart(on);
}

bool TWin32MainWindow::RunAtLogon() {
    return onglet1.AutoStart();
}

void TWin32MainWindow::SelectLanguage(bool french) {
    onglet1.SetFrench(french);
}

void TWin32MainWindow::SetRasRows(const std::vector<TGridRow>& rows) {
    onglet1.Grid().LoadRows(rows);
}

void TWin32MainWindow::AddRasRows(const std::vector<TGridRow>& rows) {
    onglet1.Grid().AddRows(rows);
}

std::vector<TGridRow> TWin32MainWindow::RasRows() {
    return onglet1.Grid().Rows();
}

void TWin32MainWindow::ApplyLanguage(const TWindowTexts& texts) {
    if (!window_)
        return;
    onglet1.Grid().ApplyTexts(texts.gridHeaders);
    for (const TControlText& text : texts.controls) {
        const int id = ControlId(text.control);
        // ControlId gives 0 for a name with no id, and such entries are skipped without a lookup.
        HWND control = id != 0 ? FindControl(window_, id) : nullptr;
        if (!control)
            continue;  // not on this window (the Quit button: the tray holds Quit)
        // Hint entries become tooltips through onglet1 instead of replacing the control's text.
        if (text.hint)
            onglet1.SetHint(control, text.text);
        else
            SetControlText(control, text.text);
    }
    HWND tabs = Control(IDC_Onglets);
    // Sets only as many captions as both the control's tabs and the texts have; extras on either
    // side are left alone.
    const int count = std::min(TabCtrl_GetItemCount(tabs), static_cast<int>(texts.tabs.size()));
    for (int i = 0; i < count; ++i) {
        std::wstring caption = Widen(texts.tabs[static_cast<size_t>(i)]);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        TabCtrl_SetItem(tabs, i, &item);
    }
    LayOut();  // the tabs may take another row
    OngletAbout.ShowVersionInfo(texts.versionLabel, texts.programDate);
}

void TWin32MainWindow::SetUpstreamLabel(const std::string& text) {
    SetControlText(Control(IDC_LabelAddr), text);
}

void TWin32MainWindow::SetConnectionLabel(const std::string& text) {
    SetControlText(Control(IDC_LabelCnx), text);
}

TWindowSize TWin32MainWindow::WindowSize() {
    RECT client{};
    // Without a window there is nothing to measure, so the designed size is given.
    if (!window_)
        return smallest_;
    GetClientRect(window_, &client);
    return {client.right, client.bottom};
}

void TWin32MainWindow::SetWindowSize(TWindowSize size) {
    if (!window_)
        return;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The border is the frame minus the client. Example: a frame of 416x339 around a client of
    // 400x300 gives 16x39, so a client of 400x450 becomes a frame 489 tall before clamping.
    const SIZE border{smallestFrame_.cx - smallest_.width, smallestFrame_.cy - smallest_.height};
    // The max keeps the upper bound at least the lower one, as std::clamp needs. On a work area
    // smaller than the smallest frame, the window gets the smallest frame.
    const int width = std::clamp<int>(size.width + border.cx, smallestFrame_.cx,
                                      std::max<int>(smallestFrame_.cx, work.right - work.left));
    const int height = std::clamp<int>(size.height + border.cy, smallestFrame_.cy,
                                       std::max<int>(smallestFrame_.cy, work.bottom - work.top));
    SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Centre();
}

void TWin32MainWindow::Centre() {
    RECT work{}, frame{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(window_, &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // The max with zero keeps the left and top edges inside the work area when the window is
    // larger than it.
    SetWindowPos(window_, nullptr, work.left + std::max(0L, (work.right - work.left - width) / 2),
                 work.top + std::max(0L, (work.bottom - work.top - height) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND TWin32MainWindow::BoxOwner() const {
    // When the window is hidden, the boxes get no owner and appear on their own.
    return Visible() ? window_ : nullptr;
}

void TWin32MainWindow::ShowMessageBox(const std::string& text) {
    ShowMessage(BoxOwner(), text);
}

void TWin32MainWindow::ShowErrorBox(const std::string& text) {
    courlane::ShowErrorBox(BoxOwner(), text);
}

void TWin32MainWindow::ShowInfo(const std::string& text) {
    Form1->ShowInfo(text);
}

void TWin32MainWindow::ShowModelessNotice(const std::string& text) {
    CloseNotice();
    // Without a window the text goes to standard error.
    if (!window_) {
        WriteToStderr(text);
        return;
    }
    notice_ = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_ModesNotice), window_, NoticeProc,
                                 reinterpret_cast<LPARAM>(this));
    if (!notice_)
        return;
    SetControlText(GetDlgItem(notice_, IDC_ModesNoticeText), WithCrLf(text));
    // Beside the options window, where the screen leaves room, so that both can be read.
    RECT frame{}, box{}, work{};
    GetWindowRect(window_, &frame);
    GetWindowRect(notice_, &box);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = box.right - box.left;
    // The notice goes right of the window if it fits before the work area's right edge, otherwise
    // left of it but not past the work area's left edge. Example: frame right 900, notice 300
    // wide, work right 1280: 1200 fits, so left is 900.
    const int left =
        frame.right + width <= work.right ? frame.right : std::max(work.left, frame.left - width);
    // SWP_NOACTIVATE and SW_SHOWNOACTIVATE leave the focus in the options window.
    SetWindowPos(notice_, HWND_TOPMOST, left, frame.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(notice_, SW_SHOWNOACTIVATE);
}

INT_PTR CALLBACK TWin32MainWindow::NoticeProc(HWND dialog, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    // OK, Escape and the close box all close the notice.
    if ((message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) ||
        message == WM_CLOSE) {
        reinterpret_cast<TWin32MainWindow*>(GetWindowLongPtrW(dialog, DWLP_USER))->CloseNotice();
        return TRUE;
    }
    return FALSE;
}

void TWin32MainWindow::CloseNotice() {
    // std::exchange nulls notice_ before destroying it, so a repeated call finds nothing left to
    // destroy.
    if (HWND notice = std::exchange(notice_, nullptr))
        DestroyWindow(notice);
}

void TWin32MainWindow::DrawButton(const DRAWITEMSTRUCT& item) {
    // A flat button: a thin grey border, blue when it has the focus, and bold blue text.
    HDC dc = item.hDC;
    RECT area = item.rcItem;
    // A pressed button is filled with the darker shadow colour.
    const bool pressed = item.itemState & ODS_SELECTED;
    FillRect(dc, &area, GetSysColorBrush(pressed ? COLOR_3DSHADOW : COLOR_BTNFACE));
    HBRUSH border =
        CreateSolidBrush((item.itemState & ODS_FOCUS) ? RGB(0, 0, 255) : RGB(150, 150, 150));
    FrameRect(dc, &area, border);
    // The border brush is made and deleted for each draw; the bold font is swapped in and the
    // previous one restored at the end.
    DeleteObject(border);
    const std::wstring text = Widen(ControlText(item.hwndItem));
    HGDIOBJ old = SelectObject(dc, bold_.Get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc,
                 (item.itemState & ODS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : RGB(0, 0, 255));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
}

bool TWin32MainWindow::PreTranslateMessage(MSG& message) {
    if (!window_)
        return false;
    // Wheel messages over the window or any of its children go to onglet1 first, which may take
    // them.
    if ((message.hwnd == window_ || IsChild(window_, message.hwnd)) && onglet1.TakeWheel(message))
        return true;
    // IsDialogMessageW gives Tab, Enter and Escape their dialog meaning, producing the
    // WM_NEXTDLGCTL and IDOK or IDCANCEL commands that OnMessage handles.
    return IsDialogMessageW(window_, &message);
}

}  // namespace courlane
