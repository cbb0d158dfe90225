// Small helpers of the Win32 windows: controls by identifier, their texts in UTF-8, fonts.
#pragma once

#include <windows.h>

#include <string>

namespace courlane {

// The control with identifier id anywhere below root (pages and scroll boxes included).
HWND FindControl(HWND root, int id);

std::string ControlText(HWND control);
void SetControlText(HWND control, const std::string& text);
bool IsChecked(HWND button);
void SetChecked(HWND button, bool checked);

// pixels (at 96 dots per inch) on the screen of window.
int Scaled(HWND window, int pixels);

// A font that the holder deletes.
class TFont {
public:
    TFont() = default;
    ~TFont() { Reset(nullptr); }
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;
    void Reset(HFONT font);
    HFONT Get() const { return font_; }

private:
    HFONT font_ = nullptr;
};

// The window's font, bold, at heightPixels when not 0 (96 dots per inch).
HFONT MakeBoldFont(HWND window, int heightPixels = 0);

}  // namespace courlane
