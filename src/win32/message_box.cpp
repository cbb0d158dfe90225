#include "message_box.h"

#include <cstdio>

#include "wide_text.h"

namespace courlane {

void WriteToStderr(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void ShowBox(HWND owner, UINT icon, const std::string& text) {
    const std::wstring wide = Widen(text);
    // Without an owner the box must not hide behind another program's windows.
    const UINT flags = MB_OK | icon | (owner == nullptr ? MB_SETFOREGROUND | MB_TASKMODAL : 0);
    // No box (0, or -1 under wine without a display): the flow goes on as if OK was pressed.
    if (MessageBoxW(owner, wide.c_str(), kApplicationTitle, flags) <= 0)
        WriteToStderr(text);
}

void ShowMessage(HWND owner, const std::string& text) {
    ShowBox(owner, MB_ICONINFORMATION, text);
}

void ShowErrorBox(HWND owner, const std::string& text) {
    ShowBox(owner, MB_ICONERROR, text);
}

}  // namespace courlane
