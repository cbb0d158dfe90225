// TSplashForm: the borderless product picture shown on top while the program starts.
#pragma once

#include <windows.h>

#include <memory>

#include "pictures.h"

namespace courlane {

class TSplashForm {
public:
    TSplashForm();  // centred on the screen's work area, hidden
    ~TSplashForm();
    TSplashForm(const TSplashForm&) = delete;
    TSplashForm& operator=(const TSplashForm&) = delete;
    HWND Handle() const { return window_; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    TPicture SplashPicture;  // the product picture, the whole window
};

// Shows the splash without taking the focus and paints it before returning.
std::unique_ptr<TSplashForm> ShowSplash();
// Releases the splash; nothing that goes wrong on the way is reported.
void CloseSplash(std::unique_ptr<TSplashForm>& splash);

}  // namespace courlane
