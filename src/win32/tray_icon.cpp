/*
 * Keeps one NOTIFYICONDATAW as the icon's standing state: the owner, id, callback message, current
 * picture and hint. Each call copies it and sets only the flags it sends. Setters update data_
 * even while the icon is absent, so Add or Readd later puts everything back at once. Balloons are
 * built on a copy and never stored, so Readd does not replay them. added_ gates every modify.
 */
#include "tray_icon.h"

#include <algorithm>
#include <iterator>

#include "wide_text.h"

namespace courlane {

std::wstring BalloonBody(std::string_view text, size_t units) {
    const std::wstring wide = Widen(text);
    std::wstring lines;
    size_t start = 0;
    while (start < wide.size()) {
        size_t end = std::min(wide.find_first_of(L"\r\n", start), wide.size());
        size_t next = end;
        if (next < wide.size())
            next += wide.compare(next, 2, L"\r\n") == 0 ? 2 : 1;
        // Each line gets two spaces before its own line end, \r\n or a lone \r or \n. For example,
        // "ab\r\ncd" becomes "ab  \r\ncd  ", 10 units long.
        lines.append(wide, start, end - start).append(L"  ").append(wide, end, next - end);
        start = next;
    }
    // The result must be shorter than units, leaving room for the nul. Otherwise the spaces are
    // dropped and the plain text is cut to units - 1.
    if (lines.size() < units)
        return lines;
    return std::wstring(FitUtf16(wide, units - 1));  // no room for the spaces: the text alone
}

TTrayIcon::TTrayIcon(HWND owner, UINT id, UINT callbackMessage, HICON icon, HICON notListeningIcon)
    : icon_(icon), notListeningIcon_(notListeningIcon) {
    data_.cbSize = sizeof data_;
    data_.hWnd = owner;
    data_.uID = id;
    data_.uCallbackMessage = callbackMessage;
    data_.hIcon = icon;
}

TTrayIcon::~TTrayIcon() {
    Remove();
}

bool TTrayIcon::Add() {
    if (added_)
        return true;
    NOTIFYICONDATAW add = data_;
    add.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    added_ = Shell_NotifyIconW(NIM_ADD, &add) != FALSE;
    return added_;
}

bool TTrayIcon::Remove() {
    if (!added_)
        return false;
    // added_ is cleared before the shell call, so a failed delete still counts the icon as gone.
    added_ = false;
    NOTIFYICONDATAW remove = data_;
    remove.uFlags = 0;
    return Shell_NotifyIconW(NIM_DELETE, &remove) != FALSE;
}

bool TTrayIcon::Readd() {
    // The area that held the icon is gone; where the message came for another cause and the
    // icon is still there, it takes the state again.
    added_ = false;
    if (Add())
        return true;
    NOTIFYICONDATAW again = data_;
    again.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    added_ = Shell_NotifyIconW(NIM_MODIFY, &again) != FALSE;
    return added_;
}

bool TTrayIcon::SetHint(const std::string& text) {
    // data_ keeps the hint even when the icon is not shown, so a later Add or Readd carries it.
    CopyToField(text, data_.szTip);
    return Modify(NIF_TIP);
}

bool TTrayIcon::SetListening(bool listening) {
    listening_ = listening;
    data_.hIcon = listening ? icon_ : notListeningIcon_;
    return Modify(NIF_ICON);
}

bool TTrayIcon::ShowNotice(const std::string& title, const std::string& body) {
    NOTIFYICONDATAW notice = data_;
    // Only NIF_INFO is sent, so the hint and picture already shown stay as they are.
    notice.uFlags = NIF_INFO;
    CopyToField(title, notice.szInfoTitle);
    const std::wstring shown = BalloonBody(body, std::size(notice.szInfo));
    std::copy(shown.begin(), shown.end(), notice.szInfo);
    // BalloonBody's result is always shorter than the field, so the nul lands inside szInfo.
    notice.szInfo[shown.size()] = L'\0';
    notice.dwInfoFlags = NIIF_WARNING;
    notice.uTimeout = 15000;  // older shells only; newer ones keep it their own time
    return added_ && Shell_NotifyIconW(NIM_MODIFY, &notice) != FALSE;
}

bool TTrayIcon::Modify(UINT flags) {
    if (!added_)
        return false;
    NOTIFYICONDATAW change = data_;
    change.uFlags = flags;
    return Shell_NotifyIconW(NIM_MODIFY, &change) != FALSE;
}

}  // namespace courlane
