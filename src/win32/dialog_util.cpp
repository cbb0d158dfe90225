/*
 * Win32 helpers for controls: finding a control by identifier among all descendant windows, window
 * text to and from UTF-8, check state, scaling from 96 dots per inch, and bold fonts owned by
 * TFont.
 */
#include "dialog_util.h"

#include "wide_text.h"

namespace courlane {

namespace {

struct TSearch {
    int id;
    HWND found;
};

// Returning FALSE stops the enumeration at the first match, and TRUE goes on searching.
BOOL CALLBACK MatchId(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<TSearch*>(param);
    if (GetDlgCtrlID(window) != search->id)
        return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

HWND FindControl(HWND root, int id) {
    TSearch search{id, nullptr};
    EnumChildWindows(root, MatchId, reinterpret_cast<LPARAM>(&search));  // every descendant
    return search.found;
}

std::string ControlText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    // GetWindowTextW gives the count it copied, so the resize drops the terminator. An empty
    // control gives an empty string.
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return Narrow(text);
}

void SetControlText(HWND control, const std::string& text) {
    SetWindowTextW(control, Widen(text).c_str());
}

bool IsChecked(HWND button) {
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetChecked(HWND button, bool checked) {
    SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

int Scaled(HWND window, int pixels) {
    HDC dc = GetDC(window);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc)
        ReleaseDC(window, dc);
    // For example, 16 pixels at 120 dots per inch gives 20.
    return MulDiv(pixels, dpi, 96);
}

void TFont::Reset(HFONT font) {
    // The previous font is deleted before the new one is taken. Reset(nullptr) only releases it.
    if (font_)
        DeleteObject(font_);
    font_ = font;
}

HFONT MakeBoldFont(HWND window, int heightPixels) {
    LOGFONTW face{};
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (!font)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    GetObjectW(font, sizeof face, &face);
    face.lfWeight = FW_BOLD;
    if (heightPixels != 0)
        face.lfHeight = -Scaled(window, heightPixels);
    return CreateFontIndirectW(&face);
}

}  // namespace courlane
