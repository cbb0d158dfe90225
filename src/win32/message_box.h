// The standard message boxes with the application's title, or standard error where no
// window can be shown.
#pragma once

#include <windows.h>

#include <string>

namespace courlane {

// The application title of every box.
inline constexpr wchar_t kApplicationTitle[] = L"Courlane";

// A modal box with OK and the icon MB_ICONINFORMATION, MB_ICONERROR, ...; its text goes to
// standard error when the box cannot be shown. owner may be null.
void ShowBox(HWND owner, UINT icon, const std::string& text);
// A modal information box with OK.
void ShowMessage(HWND owner, const std::string& text);
// A modal error box with OK.
void ShowErrorBox(HWND owner, const std::string& text);
// Writes text and a line end to standard error (a GUI program may have none: then nothing).
void WriteToStderr(const std::string& text);

}  // namespace courlane
