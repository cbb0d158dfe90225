/*
 * Builds and drives the options page: a dialog page holding a scroll box whose one contents dialog
 * carries the option controls, the provider grid, the pictures and the language buttons. Create
 * registers the scroll-box class, makes the page, then the contents inside the box, and records
 * the margins that Place later keeps when it resizes the box with the page. The box keeps its own
 * scroll-bar control at its right edge; ScrollRoom, UpdateScrollRange and ScrollTo derive range
 * and position from the contents' height against the box's, and move the contents up by the
 * position. Messages of the contents reach OnMessage through the object pointer stored at
 * WM_INITDIALOG, and clicks become calls of the events. TakeWheel routes wheel messages from the
 * loop to the grid or the box.
 */
#include "options_page.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "control_ids.h"
#include "wide_text.h"

namespace courlane {

namespace {

// Registered once per process by RegisterScrollBox; the page template's scroll box uses this
// class.
constexpr wchar_t kScrollBoxClass[] = L"CourlaneScrollBox";
const COLORREF kGreyLine = RGB(150, 150, 150);  // the fixed server's and the table's groups
const COLORREF kRed = RGB(255, 0, 0);

// The controls each mode group holds, the group's caption first.
constexpr int kFixedServerGroup[] = {IDC_GroupBox3,         IDC_Image4,        IDC_LabelSMTP,
                                     IDC_ServerIP,          IDC_LabelPortSMTP, IDC_ServerPort,
                                     IDC_ForcerSMTPCheckBox};
constexpr int kProviderGroup[] = {IDC_GroupBox2, IDC_Image3, IDC_RasGrid, IDC_labelport};

// The module of the running program, which owns the class and the dialog templates.
HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// The scroll box: its contents, taller than the box, moved up and down by its scroll bar, a
// control of its own at its right edge (a window's built-in bar leaves its track unpainted on
// some systems; a control's track takes the colour the box gives it).
constexpr int kScrollBarId = IDC_ScrollBox1Bar;

// The bar is found by its id among the box's children, so the box needs no stored state.
HWND Bar(HWND box) {
    return GetDlgItem(box, kScrollBarId);
}

// The box's child that is not its scroll bar.
HWND ContentsOf(HWND box) {
    // Returns the first child that is not the bar, or null when the box has none.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) != kScrollBarId)
            return child;
    }
    return nullptr;
}

// How far the contents can move up: their height less the box's.
int ScrollRoom(HWND box) {
    HWND contents = ContentsOf(box);
    RECT client{}, inner{};
    GetClientRect(box, &client);
    if (contents)
        GetWindowRect(contents, &inner);
    // Example: contents 600 pixels tall in a box whose client is 400 tall give a room of 200;
    // contents shorter than the box give 0.
    return std::max(0L, (inner.bottom - inner.top) - client.bottom);
}

int ScrollPos(HWND box) {
    return GetScrollPos(Bar(box), SB_CTL);
}

void ScrollTo(HWND box, int position) {
    // Clamping here lets callers pass any value, such as a position past the end or below zero.
    position = std::clamp(position, 0, ScrollRoom(box));
    SetScrollPos(Bar(box), SB_CTL, position, TRUE);
    if (HWND contents = ContentsOf(box))
        SetWindowPos(contents, nullptr, 0, -position, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void UpdateScrollRange(HWND box) {
    HWND contents = ContentsOf(box);
    RECT client{}, inner{};
    GetClientRect(box, &client);
    if (contents)
        GetWindowRect(contents, &inner);
    const int width = GetSystemMetrics(SM_CXVSCROLL);
    // The bar fills the box's right edge at full height, kept above the contents so they never
    // cover it.
    SetWindowPos(Bar(box), HWND_TOP, client.right - width, 0, width, client.bottom, SWP_NOACTIVATE);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE;
    info.nMin = 0;
    // With contents 600 tall and a page of 400, nMax is 599, so the bar's positions run from 0 to
    // 200, matching ScrollRoom.
    info.nMax = std::max(0L, inner.bottom - inner.top - 1);
    info.nPage = static_cast<UINT>(client.bottom);
    SetScrollInfo(Bar(box), SB_CTL, &info, TRUE);
    // Only a box that has more to show has a scroll bar.
    ShowWindow(Bar(box), ScrollRoom(box) > 0 ? SW_SHOWNA : SW_HIDE);
    // Re-applying the current position clamps it to the new room, so a box made taller pulls the
    // contents back down.
    ScrollTo(box, ScrollPos(box));
}

LRESULT CALLBACK ScrollBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // Made at zero size; the box's first WM_SIZE places and sizes it through
            // UpdateScrollRange.
            CreateWindowExW(0, L"SCROLLBAR", nullptr, WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 0, 0,
                            box, reinterpret_cast<HMENU>(INT_PTR{kScrollBarId}), Instance(),
                            nullptr);
            return 0;
        case WM_SIZE:
            UpdateScrollRange(box);
            return 0;
        case WM_CTLCOLORSCROLLBAR:
            // Returning this brush paints the bar's track in the dialog's face colour.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DFACE));
        case WM_VSCROLL: {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_ALL;
            GetScrollInfo(Bar(box), SB_CTL, &info);
            // Arrow clicks move 16 pixels; page clicks move by the box's height.
            const int line = 16;
            int position = info.nPos;
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    position -= line;
                    break;
                case SB_LINEDOWN:
                    position += line;
                    break;
                case SB_PAGEUP:
                    position -= static_cast<int>(info.nPage);
                    break;
                case SB_PAGEDOWN:
                    position += static_cast<int>(info.nPage);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // During a drag only nTrackPos holds the thumb's place; nPos changes once the
                    // position is set.
                    position = info.nTrackPos;
                    break;
                case SB_TOP:
                    position = 0;
                    break;
                case SB_BOTTOM:
                    position = info.nMax;
                    break;
            }
            // SB_BOTTOM's nMax lands on the room here, since ScrollTo clamps.
            ScrollTo(box, position);
            return 0;
        }
        case WM_MOUSEWHEEL:
            // Each notch moves 48 pixels: a delta of 120 forward gives 120 * 48 / 120 = 48, so the
            // position drops by 48 and the contents move down.
            ScrollTo(box, ScrollPos(box) - GET_WHEEL_DELTA_WPARAM(wParam) * 48 / WHEEL_DELTA);
            return 0;
    }
    return DefWindowProcW(box, message, wParam, lParam);
}

void RegisterScrollBox() {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    // A second Create finds the class already there and registers nothing.
    if (GetClassInfoExW(Instance(), kScrollBoxClass, &kind))
        return;
    kind = WNDCLASSEXW{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = ScrollBoxProc;
    kind.hInstance = Instance();
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus one is how a class asks for that system colour's brush.
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
    kind.lpszClassName = kScrollBoxClass;
    RegisterClassExW(&kind);
}

INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM, LPARAM) {
    // TRUE only for WM_INITDIALOG lets the dialog manager give the first control focus; every
    // other message gets default handling.
    return message == WM_INITDIALOG;
}

}  // namespace

void TOptionsPage::Create(HWND owner, TEvents events) {
    events_ = std::move(events);
    RegisterScrollBox();
    page_ = CreateDialogParamW(Instance(), MAKEINTRESOURCEW(IDD_onglet1), owner, PageProc, 0);
    scrollBox_ = GetDlgItem(page_, IDC_ScrollBox1);
    contents_ = CreateDialogParamW(Instance(), MAKEINTRESOURCEW(IDD_ScrollBox1Contents), scrollBox_,
                                   ContentsProc, reinterpret_cast<LPARAM>(this));
    RECT pageRect{}, boxRect{};
    GetClientRect(page_, &pageRect);
    GetWindowRect(scrollBox_, &boxRect);
    MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&boxRect), 2);
    // Example: a page client of 500 by 400 around a box of 480 by 360 gives margins of 20 and 40,
    // which Place subtracts from each new area.
    pageMargin_ = {pageRect.right - (boxRect.right - boxRect.left),
                   pageRect.bottom - (boxRect.bottom - boxRect.top)};
    // The contents as wide as the box leaves beside its scroll bar.
    RECT inner{};
    GetWindowRect(contents_, &inner);
    // Moves the contents to the box's top-left corner, keeping their size, so scroll position 0
    // shows their top.
    SetWindowPos(contents_, nullptr, 0, 0, inner.right - inner.left, inner.bottom - inner.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(contents_, SW_SHOW);
    // Sets the bar's range and whether it shows before the page is first placed.
    UpdateScrollRange(scrollBox_);
}

INT_PTR CALLBACK TOptionsPage::ContentsProc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // WM_INITDIALOG is the first message that carries the object; earlier messages find no
        // pointer and get FALSE.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<TOptionsPage*>(lParam);
        // Set here because CreateDialogParamW has not yet returned, and OnMessage's start-up below
        // already needs the contents window.
        self->contents_ = dialog;
    }
    auto* self = reinterpret_cast<TOptionsPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR TOptionsPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            bold_.Reset(MakeBoldFont(contents_));
            fixedServer_ = std::make_unique<TPicture>(IDB_fixed_server);
            providers_ = std::make_unique<TPicture>(IDB_providers);
            relay_ = std::make_unique<TPicture>(IDB_relay);
            // The server port field takes at most five characters.
            SendMessageW(Control(IDC_ServerPort), EM_LIMITTEXT, 5, 0);
            grid_.Attach(Control(IDC_RasGrid));
            // English is checked until SetFrench says otherwise.
            SetChecked(Control(IDC_rbEnglish), true);
            tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, contents_, nullptr,
                                    Instance(), nullptr);
            // A maximum width makes long hints wrap onto several lines, at 400 pixels.
            SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 400);
            return TRUE;
        }
        case WM_COMMAND:
            // Only button clicks are events; other notifications get default handling.
            if (HIWORD(wParam) != BN_CLICKED)
                return FALSE;
            if (LOWORD(wParam) == IDC_AutomaticTunnellingMode) {
                if (events_.modeClicked)
                    events_.modeClicked();
                return TRUE;
            }
            if (LOWORD(wParam) == IDC_rbFrench || LOWORD(wParam) == IDC_rbEnglish) {
                // Only a pick that changes the language: the selected button clicked again
                // changes nothing.
                const bool french = LOWORD(wParam) == IDC_rbFrench;
                // Reading the check state, not the id, means a click on a button that did not
                // become checked does nothing.
                if (French() != french)
                    return TRUE;  // the click did not select it (it was disabled)
                // lastFrench_ holds the language last set or announced; SetFrench updates it
                // without an event, so only the user's pick calls languagePicked.
                if (french != lastFrench_) {
                    lastFrench_ = french;
                    if (events_.languagePicked)
                        events_.languagePicked();
                }
                return TRUE;
            }
            return FALSE;
        case WM_NOTIFY:
            if (grid_.OnNotify(*reinterpret_cast<const NMHDR*>(lParam))) {
                // A dialog procedure returns its notification result through DWLP_MSGRESULT, not
                // its return value.
                SetWindowLongPtrW(contents_, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        case WM_DRAWITEM:
            DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == Control(IDC_LabelInfoModeServeur)) {
                auto dc = reinterpret_cast<HDC>(wParam);
                // The mode label is red while enabled and the system's grey text colour while
                // disabled.
                SetTextColor(dc, IsWindowEnabled(reinterpret_cast<HWND>(lParam))
                                     ? kRed
                                     : GetSysColor(COLOR_GRAYTEXT));
                SetBkColor(dc, GetSysColor(COLOR_3DFACE));
                // Returning a brush makes the dialog manager paint the label's background with it.
                return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_3DFACE));
            }
            return FALSE;
    }
    return FALSE;
}

void TOptionsPage::DrawItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT area = item.rcItem;
    FillRect(dc, &area, GetSysColorBrush(COLOR_3DFACE));
    // The three picture controls each draw their own picture; any other owner-drawn control is a
    // group caption.
    const TPicture* picture = item.CtlID == IDC_Image4   ? fixedServer_.get()
                              : item.CtlID == IDC_Image3 ? providers_.get()
                              : item.CtlID == IDC_Image6 ? relay_.get()
                                                         : nullptr;
    if (picture) {
        // The picture fills a square at the item's top-left corner whose side is 32 passed through
        // Scaled.
        const int side = Scaled(item.hwndItem, 32);
        picture->Draw(dc, RECT{area.left, area.top, area.left + side, area.top + side});
        return;
    }
    // A group's caption in bold, then its line to the right edge: only a top border.
    const std::wstring caption = Widen(ControlText(item.hwndItem));
    HGDIOBJ oldFont = SelectObject(dc, bold_.Get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, (item.itemState & ODS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT)
                                                     : GetSysColor(COLOR_WINDOWTEXT));
    RECT text = area;
    // The first call only measures: DT_CALCRECT shrinks text to the caption's extent, and the
    // second call draws into it.
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    const bool grey = item.CtlID == IDC_GroupBox3 || item.CtlID == IDC_GroupBox2;
    // The fixed-server and provider groups get the fixed grey; other groups the system's shadow
    // colour. The pen is made and deleted on each draw.
    HPEN pen = CreatePen(PS_SOLID, 1, grey ? kGreyLine : GetSysColor(COLOR_3DSHADOW));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    const int middle = (text.top + text.bottom) / 2;
    // The line starts 4 pixels after the caption, at its middle height, or at the left edge when
    // the caption is empty.
    MoveToEx(dc, caption.empty() ? area.left : text.right + 4, middle, nullptr);
    LineTo(dc, area.right, middle);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void TOptionsPage::Place(const RECT& area) {
    SetWindowPos(page_, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOACTIVATE);
    RECT box{};
    GetWindowRect(scrollBox_, &box);
    MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&box), 2);
    // The box keeps the page's margins; a box resize reaches UpdateScrollRange through its
    // WM_SIZE. Sizes never go below zero.
    SetWindowPos(scrollBox_, nullptr, 0, 0, std::max(0L, area.right - area.left - pageMargin_.cx),
                 std::max(0L, area.bottom - area.top - pageMargin_.cy),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TOptionsPage::SetHint(HWND control, const std::string& text) {
    if (!tips_ || !control)
        return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = contents_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    // TTF_IDISHWND makes the control's handle the tool's id; hinted_ ensures each control is added
    // once and later calls only change its text.
    if (hinted_.insert(control).second) {  // the first hint of this control
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    std::wstring tip = Widen(text);
    // tip lives until SendMessageW returns, which is all the tooltip needs of it.
    tool.lpszText = tip.data();
    SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TOptionsPage::SetFields(const TOptionsFields& fields) {
    // Writes each field into its control; Fields reads the same controls back.
    SetChecked(Control(IDC_AutomaticTunnellingMode), fields.automatic);
    SetChecked(Control(IDC_ForcerSMTPCheckBox), fields.fixed);
    SetControlText(Control(IDC_ListenIP), fields.listenIP);
    SetControlText(Control(IDC_ListenPort), fields.listenPort);
    SetControlText(Control(IDC_ServerIP), fields.serverIP);
    SetControlText(Control(IDC_ServerPort), fields.serverPort);
}

TOptionsFields TOptionsPage::Fields() const {
    TOptionsFields fields;
    fields.automatic = IsChecked(Control(IDC_AutomaticTunnellingMode));
    fields.fixed = IsChecked(Control(IDC_ForcerSMTPCheckBox));
    fields.listenIP = ControlText(Control(IDC_ListenIP));
    fields.listenPort = ControlText(Control(IDC_ListenPort));
    fields.serverIP = ControlText(Control(IDC_ServerIP));
    fields.serverPort = ControlText(Control(IDC_ServerPort));
    return fields;
}

void TOptionsPage::EnableManualGroups(bool enabled) {
    for (int id : kFixedServerGroup)
        EnableWindow(Control(id), enabled);
    for (int id : kProviderGroup)
        EnableWindow(Control(id), enabled);
    // Disabling the groups also calls the grid's EndEdit(true).
    if (!enabled)
        grid_.EndEdit(true);
}

bool TOptionsPage::AutoStart() const {
    return IsChecked(Control(IDC_CheckBoxRun));
}

void TOptionsPage::SetAutoStart(bool on) {
    SetChecked(Control(IDC_CheckBoxRun), on);
}

bool TOptionsPage::French() const {
    return IsChecked(Control(IDC_rbFrench));
}

void TOptionsPage::SetFrench(bool french) {
    SetChecked(Control(IDC_rbFrench), french);
    SetChecked(Control(IDC_rbEnglish), !french);
    // Setting lastFrench_ here keeps the next click on the same button from announcing a change.
    lastFrench_ = french;
}

int TOptionsPage::HiddenHeight() const {
    // How many pixels of the contents lie below the box at scroll position 0.
    return ScrollRoom(scrollBox_);
}

namespace {

// Whether the window's own vertical scroll bar can move the way a wheel turn asks (delta > 0:
// up).
bool CanScroll(HWND window, int delta) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    // A window without a vertical bar, or whose range fits in one page, cannot scroll.
    if ((GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL) == 0 ||
        !GetScrollInfo(window, SB_VERT, &info) || info.nPage == 0 ||
        info.nMax - info.nMin + 1 <= static_cast<int>(info.nPage))
        return false;
    // Example: range 0 to 99 with a page of 20: up works while nPos is above 0, down while nPos +
    // 20 <= 99, that is up to nPos 79.
    return delta > 0 ? info.nPos > info.nMin
                     : info.nPos + static_cast<int>(info.nPage) <= info.nMax;
}

}  // namespace

bool TOptionsPage::TakeWheel(const MSG& message) {
    // Wheel messages go to the focused window, so the loop hands them here to be sent by where the
    // cursor is.
    if (message.message != WM_MOUSEWHEEL || !IsWindowVisible(page_))
        return false;
    const POINT at{GET_X_LPARAM(message.lParam), GET_Y_LPARAM(message.lParam)};
    HWND under = WindowFromPoint(at);
    if (under != scrollBox_ && !IsChild(scrollBox_, under))
        return false;
    HWND grid = Control(IDC_RasGrid);
    const int delta = GET_WHEEL_DELTA_WPARAM(message.wParam);
    // The grid takes the wheel while it can still move that way; at its end the box scrolls
    // instead.
    if ((under == grid || IsChild(grid, under)) && CanScroll(grid, delta)) {
        SendMessageW(grid, WM_MOUSEWHEEL, message.wParam, message.lParam);
        return true;
    }
    SendMessageW(scrollBox_, WM_MOUSEWHEEL, message.wParam, message.lParam);
    return true;
}

void TOptionsPage::ScrollToTop() {
    ScrollTo(scrollBox_, 0);
}

void TOptionsPage::ScrollIntoView(HWND control) {
    // Only the contents' own controls can be scrolled to.
    if (!control || !IsChild(contents_, control))
        return;
    RECT box{}, shown{};
    GetClientRect(scrollBox_, &box);
    GetWindowRect(control, &shown);
    MapWindowPoints(nullptr, scrollBox_, reinterpret_cast<POINT*>(&shown), 2);
    const int position = ScrollPos(scrollBox_);
    // A control above the box's top is scrolled down to the top edge.
    if (shown.top < 0)
        ScrollTo(scrollBox_, position + shown.top);
    else if (shown.bottom > box.bottom)
        ScrollTo(scrollBox_, position + std::min(shown.bottom - box.bottom, shown.top));
}

}  // namespace courlane
