#include "messages.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace courlane {

namespace {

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
    if (IsHeadless()) {
        ToStderr(text);
        return;
    }
    QMessageBox box(icon, QApplication::applicationDisplayName(), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
}

void ShowMessage(const std::string& text) {
    ShowBox(QMessageBox::Information, text);
}

void ShowErrorBox(const std::string& text) {
    ShowBox(QMessageBox::Critical, text);
}

}  // namespace courlane
