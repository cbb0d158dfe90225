/*
 * Builds the tray's popup menu and answers its owner window's measure and draw messages for it.
 * The constructor takes the system menu font, measures one line of it, and inserts one owner-drawn
 * item for each entry of kItems, each with a tagged index in its item data. Captions come later
 * through SetCaption. MeasureItem and DrawItem find their item by that tag, size it from the font
 * and caption, and paint its body. DrawMargin then paints the part of the left band that falls in
 * that item, placed from the heights of the items above, so the slices join into one gradient with
 * the name running upward. Track shows the menu and returns the chosen ID.
 */
#include "band_menu.h"

#include <iterator>

#include "wide_text.h"

namespace courlane {

namespace {

// The items' IDs top to bottom, 0 for a separator.
struct TItem {
    // An id of 0 makes the item a separator.
    UINT id;
};
constexpr TItem kItems[] = {
    {menuStatus},      {0}, {menuOption},          {menuAbout}, {0}, {menuSiteAuteur},
    {MenuEmailAuteur}, {0}, {menuQuitterCourlane},
};
// Nine entries: six items and three separators.
constexpr int kItemCount = static_cast<int>(std::size(kItems));

// Each item carries its index under this tag, which tells our items from other owner-drawn
// controls of the same window.
constexpr ULONG_PTR kTag = 0x5ba40000;
// The upper 16 bits hold the tag and the lower 16 bits the index.
constexpr ULONG_PTR kTagMask = 0xffff0000;

constexpr COLORREF kBandTop = RGB(0, 0, 255);         // blue
// 128 / 4 is 32, so the band ends at RGB(0, 0, 32).
constexpr COLORREF kBandBottom = RGB(0, 0, 128 / 4);  // navy darkened four times
constexpr wchar_t kBandText[] = L" Courlane";         // starts with a space
constexpr int kSeparatorHeight = 9;                   // a separator's slice
constexpr int kTextGap = 6;                           // space left and right of a caption

// The colour of one step of the gradient, from start (step 0) to end (the last step).
COLORREF StepColour(int step, int steps) {
    // A linear blend with integer division that truncates toward zero; steps must be at least 2.
    // With 32 steps, step 16 gives blue 255 + (32 - 255) * 16 / 31 = 255 - 115 = 140.
    auto mix = [&](int from, int to) { return from + (to - from) * step / (steps - 1); };
    return RGB(mix(GetRValue(kBandTop), GetRValue(kBandBottom)),
               mix(GetGValue(kBandTop), GetGValue(kBandBottom)),
               mix(GetBValue(kBandTop), GetBValue(kBandBottom)));
}

// Returns -1 for data without the tag, such as another owner-drawn control's data, or for an index
// past the table. For example, 0x5ba40003 gives 3.
int IndexOf(ULONG_PTR data) {
    if ((data & kTagMask) != kTag)
        return -1;
    const int index = static_cast<int>(data & ~kTagMask);
    return index < kItemCount ? index : -1;
}

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
    const COLORREF old = SetBkColor(dc, colour);
    // ETO_OPAQUE with no text fills rect with the background colour, which is then put back.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

}  // namespace

TBandMenu::TBandMenu() : menu_(CreatePopupMenu()) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font_ = CreateFontIndirectW(&metrics.lfMenuFont);

    // A screen-compatible memory dc, used only to read the height of one line of the menu font.
    HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font_);
    TEXTMETRICW text{};
    GetTextMetricsW(dc, &text);
    textHeight_ = text.tmHeight;
    SelectObject(dc, old);
    DeleteDC(dc);

    for (int index = 0; index < kItemCount; ++index) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_DATA | MIIM_STATE;
        info.fType = MFT_OWNERDRAW | (kItems[index].id == 0 ? MFT_SEPARATOR : 0);
        // The status line is disabled so that it can never be chosen.
        info.fState = kItems[index].id == menuStatus ? MFS_DISABLED : MFS_ENABLED;
        info.wID = kItems[index].id;
        info.dwItemData = kTag | static_cast<ULONG_PTR>(index);
        // Inserted by position (TRUE), so the menu's order is the table's order.
        InsertMenuItemW(menu_, static_cast<UINT>(index), TRUE, &info);
    }
}

TBandMenu::~TBandMenu() {
    DestroyMenu(menu_);
    DeleteObject(font_);
}

void TBandMenu::SetCaption(UINT id, const std::string& caption) {
    std::wstring text = Widen(caption);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text.data();
    // The item is found by command ID (FALSE). Only the text changes, and the item stays
    // owner-drawn; MeasureItem and DrawItem read the text back through Caption.
    SetMenuItemInfoW(menu_, id, FALSE, &info);
}

void TBandMenu::SetStatusLine(const std::string& text) {
    SetCaption(menuStatus, text);
}

std::wstring TBandMenu::Caption(UINT id) const {
    // The call with no buffer gives the length without the terminator. The buffer gets one more
    // character for it, and the resize then drops it.
    const int length = GetMenuStringW(menu_, id, nullptr, 0, MF_BYCOMMAND);
    if (length <= 0)
        return {};
    std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
    GetMenuStringW(menu_, id, caption.data(), length + 1, MF_BYCOMMAND);
    caption.resize(static_cast<size_t>(length));
    return caption;
}

int TBandMenu::ItemHeight(int index) const {
    if (kItems[index].id == 0)
        return kSeparatorHeight;
    const int menuHeight = GetSystemMetrics(SM_CYMENUSIZE);
    // The taller of the system's menu row and the text plus 8 pixels. A 16-pixel font gives the
    // larger of 24 and SM_CYMENUSIZE.
    return textHeight_ + 8 > menuHeight ? textHeight_ + 8 : menuHeight;
}

int TBandMenu::ItemTop(int index) const {
    int top = 0;
    for (int above = 0; above < index; ++above)
        top += ItemHeight(above);
    return top;
}

int TBandMenu::MenuHeight() const {
    // ItemTop summed over all items, the separators included, is the whole menu's height.
    return ItemTop(kItemCount);
}

bool TBandMenu::MeasureItem(MEASUREITEMSTRUCT& item) const {
    const int index = IndexOf(item.itemData);
    if (item.CtlType != ODT_MENU || index < 0)
        return false;
    item.itemHeight = static_cast<UINT>(ItemHeight(index));
    int width = 0;
    if (kItems[index].id != 0) {
        const std::wstring caption = Caption(kItems[index].id);
        HDC dc = CreateCompatibleDC(nullptr);
        const HGDIOBJ old = SelectObject(dc, font_);
        RECT bounds{0, 0, 0, 0};
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &bounds,
                  DT_SINGLELINE | DT_CALCRECT | (kItems[index].id == menuStatus ? DT_NOPREFIX : 0));
        SelectObject(dc, old);
        DeleteDC(dc);
        width = bounds.right - bounds.left;
    }
    // A caption 80 pixels wide gives 20 + 12 + 80 = 112. A separator gets 32.
    item.itemWidth = static_cast<UINT>(BandWidth + 2 * kTextGap + width);
    return true;
}

bool TBandMenu::DrawItem(const DRAWITEMSTRUCT& item) const {
    const int index = IndexOf(item.itemData);
    // For a menu item, hwndItem holds the menu's handle. Checking it keeps out a different menu
    // whose data happens to carry the same tag.
    if (item.CtlType != ODT_MENU || reinterpret_cast<HMENU>(item.hwndItem) != menu_ || index < 0)
        return false;
    HDC dc = item.hDC;
    RECT body = item.rcItem;
    body.left += BandWidth;
    // The status line never takes the highlight, even under the mouse.
    const bool selected = (item.itemState & ODS_SELECTED) && !(item.itemState & ODS_GRAYED) &&
                          kItems[index].id != menuStatus;
    FillSolid(dc, body, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));

    if (kItems[index].id == 0) {
        RECT line = body;
        line.left += 2;
        // Puts the etched line near the middle of the separator's slice.
        line.top += (line.bottom - line.top) / 2 - 1;
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    } else {
        const std::wstring caption = Caption(kItems[index].id);
        const bool grayed = (item.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
        // SaveDC and RestoreDC put back the font, the background mode and the text colour in one
        // step.
        const int saved = SaveDC(dc);
        SelectObject(dc, font_);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(grayed     ? COLOR_GRAYTEXT
                                     : selected ? COLOR_HIGHLIGHTTEXT
                                                : COLOR_MENUTEXT));
        RECT text = body;
        text.left += kTextGap;
        text.right -= kTextGap;
        UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
        if (kItems[index].id == menuStatus)
            format |= DT_NOPREFIX;  // a network's name may hold "&"
        else if (item.itemState & ODS_NOACCEL)
            format |= DT_HIDEPREFIX;  // underlines show once the keyboard is used
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, format);
        RestoreDC(dc, saved);
    }
    DrawMargin(dc, item.rcItem, index);
    return true;
}

void TBandMenu::DrawMargin(HDC dc, const RECT& rect, int index) const {
    // The band in the menu's coordinates, moved to where this item lies on dc.
    const int height = MenuHeight();
    // shift is the y on dc where the menu's top would lie, so every item paints the same band. If
    // the first row is 24 high, the separator below it is 9, and menuOption (index 2) draws at
    // rect.top 0, then shift is -33.
    const int shift = rect.top - ItemTop(index);
    const RECT band{rect.left, shift, rect.left + BandWidth, shift + height};
    const int saved = SaveDC(dc);
    // The clip limits painting to this item's slice of the band, which spans the whole menu's
    // height.
    IntersectClipRect(dc, rect.left, rect.top, rect.left + BandWidth, rect.bottom);

    // The gradient leaves the 3 rightmost pixels to the edge lines.
    for (int step = 0; step < GradientSteps; ++step) {
        // Bounds come from integer division, so the slices tile the height with no gap. With a
        // height of 200, step 0 runs from 0 to 6 and step 1 from 6 to 12.
        const RECT slice{band.left, band.top + height * step / GradientSteps, band.right - 3,
                         band.top + height * (step + 1) / GradientSteps};
        FillSolid(dc, slice, StepColour(step, GradientSteps));
    }
    // Three one-pixel columns, in the menu colour, the shadow colour and the highlight colour,
    // make the band's right edge.
    FillSolid(dc, RECT{band.right - 3, rect.top, band.right - 2, rect.bottom},
              GetSysColor(COLOR_MENU));
    FillSolid(dc, RECT{band.right - 2, rect.top, band.right - 1, rect.bottom},
              GetSysColor(COLOR_3DSHADOW));
    FillSolid(dc, RECT{band.right - 1, rect.top, band.right, rect.bottom},
              GetSysColor(COLOR_3DHIGHLIGHT));

    // The name runs from bottom to top, its first letter 5 pixels above the band's foot.
    const int points = 14;
    HFONT font =
        CreateFontW(-MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 900, 900, FW_BOLD, FALSE,
                    FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                    ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
    if (font != nullptr) {
        SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        // The text runs from the band's foot upward across every item. The clip set above lets
        // each item show only its own part.
        TextOutW(dc, band.left, band.bottom - 5, kBandText,
                 static_cast<int>(std::size(kBandText) - 1));
    }
    RestoreDC(dc, saved);  // the font is no longer selected and may go
    if (font != nullptr)
        DeleteObject(font);
}

UINT TBandMenu::Track(HWND owner, POINT point) const {
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
    SetForegroundWindow(owner);
    // TPM_RETURNCMD returns the chosen ID instead of sending WM_COMMAND, and gives 0 when the menu
    // is dismissed.
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                                         point.x, point.y, 0, owner, nullptr));
    // A posted message after the menu returns, the usual companion of the SetForegroundWindow call
    // above for tray menus.
    PostMessageW(owner, WM_NULL, 0, 0);
    return chosen;
}

}  // namespace courlane
