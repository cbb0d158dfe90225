#include "messages.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

namespace courlane {

namespace {

QPointer<QMessageBox> openBox;  // the box on screen, if any
bool ending = false;            // no more boxes: the program is ending

void ToStderr(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

bool IsHeadless() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void ShowBox(QMessageBox::Icon icon, const std::string& text) {
    if (IsHeadless() || ending) {
        ToStderr(text);
        return;
    }
    QMessageBox box(icon, QApplication::applicationDisplayName(), QString::fromStdString(text),
                    QMessageBox::Ok);
    openBox = &box;
    box.exec();
    openBox = nullptr;
}

void EndMessageBoxes() {
    ending = true;
    if (openBox)
        openBox->done(QMessageBox::Ok);
    // Every other window of ours that waits for the user goes too: the information window,
    // the first-start notice. A dialog that refuses to close would hold the loop's end.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->done(QDialog::Accepted);
    }
}

bool MessageBoxesEnded() {
    return ending;
}

void ShowMessage(const std::string& text) {
    ShowBox(QMessageBox::Information, text);
}

void ShowErrorBox(const std::string& text) {
    ShowBox(QMessageBox::Critical, text);
}

}  // namespace courlane
