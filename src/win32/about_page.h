// OngletAbout: the product picture with the program's version over it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "dialog_util.h"
#include "pictures.h"

namespace courlane {

class TAboutPage {
public:
    // Creates the page as a hidden child of owner (the main window).
    void Create(HWND owner);
    HWND Handle() const { return page_; }
    void Place(const RECT& area);
    // Puts the version label and the date and time the program's file was last changed on the
    // two labels.
    void ShowVersionInfo(const std::string& versionLabel, const std::string& programDate);

private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void DrawItem(const DRAWITEMSTRUCT& item);

    HWND page_ = nullptr;
    TFont versionFont_;
    TFont complementFont_;
    std::unique_ptr<TPicture> product_;
};

}  // namespace courlane
