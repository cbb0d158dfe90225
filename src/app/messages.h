// The standard message boxes, or standard error where there is no display.
#pragma once

#include <QMessageBox>
#include <string>

namespace courlane {

// True when Qt runs without a screen (offscreen or minimal platform).
bool IsHeadless();
// A modal message box with OK; the text goes to standard error when headless.
void ShowBox(QMessageBox::Icon icon, const std::string& text);
// A modal information box with OK; the text goes to standard error when headless.
void ShowMessage(const std::string& text);
// A modal error box with OK; the text goes to standard error when headless.
void ShowErrorBox(const std::string& text);
// The program is ending: the open box, and any other dialog on screen, closes as if OK was
// pressed, and later texts go to standard error only.
void EndMessageBoxes();
// EndMessageBoxes has run.
bool MessageBoxesEnded();

}  // namespace courlane
