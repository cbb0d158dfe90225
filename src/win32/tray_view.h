// The tray side of the application core's view: the icon, its hint and its menu.
#pragma once

#include "main_view.h"
#include "tray_window.h"

namespace courlane {

class TWin32TrayView : public TTrayView {
public:
    explicit TWin32TrayView(TTrayWindow& window) : window_(window) {}

    void SetHint(const std::string& text) override;
    void SetListening(bool listening) override;
    void SetStatusLine(const std::string& text) override;
    void ShowNotice(const std::string& title, const std::string& body) override;
    void SetMenuTexts(const TTrayMenuTexts& texts) override;

private:
    TTrayWindow& window_;  // owns the icon (none without a display) and the menu
};

}  // namespace courlane
