/*
 * Forwards the application core's tray requests to the hidden tray window. The hint, the listening
 * state and balloon notices go to its icon, and are dropped when there is no icon. The status line
 * and the captions go to its menu, which exists either way.
 */
#include "tray_view.h"

namespace courlane {

void TWin32TrayView::SetHint(const std::string& text) {
    if (TTrayIcon* icon = window_.Icon())
        icon->SetHint(text);
}

void TWin32TrayView::SetListening(bool listening) {
    if (TTrayIcon* icon = window_.Icon())
        icon->SetListening(listening);
}

void TWin32TrayView::SetStatusLine(const std::string& text) {
    window_.Menu().SetStatusLine(text);
}

void TWin32TrayView::ShowNotice(const std::string& title, const std::string& body) {
    if (TTrayIcon* icon = window_.Icon())
        icon->ShowNotice(title, body);
}

void TWin32TrayView::SetMenuTexts(const TTrayMenuTexts& texts) {
    TBandMenu& menu = window_.Menu();
    // Captions are set by the same item ids that TTrayWindow::RunItem switches on, so each caption
    // stays with its handler.
    menu.SetCaption(menuOption, texts.menuOption);
    menu.SetCaption(menuAbout, texts.menuAbout);
    menu.SetCaption(menuSiteAuteur, texts.menuSiteAuteur);
    menu.SetCaption(MenuEmailAuteur, texts.MenuEmailAuteur);
    menu.SetCaption(menuQuitterCourlane, texts.menuQuitterCourlane);
}

}  // namespace courlane
