#include "messages.h"

#include <QApplication>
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
}

void ShowMessage(const std::string& text) {
    ShowBox(QMessageBox::Information, text);
}

void ShowErrorBox(const std::string& text) {
    ShowBox(QMessageBox::Critical, text);
}

}  // namespace courlane
