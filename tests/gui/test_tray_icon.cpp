// The menu's status line as the user reads it: the core gives it one line and cut to the
// menu (tests/appcore/test_view_texts.cpp); the menu shows every character of it as it stands.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QRegularExpression>

#include "tray_icon.h"

namespace courlane {
namespace {

// What a menu item shows: "&&" is one "&", a lone "&" marks the next letter and is not shown.
QString Shown(const QString& caption) {
    QString shown = caption;
    return shown.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
}

TEST(TrayStatusLine, ShowsTheTextAsItStandsAndNeverEnabled) {
    TTrayIcon tray(QIcon(), nullptr);
    const QString cases[] = {
        "Fixed: smtp.example.org:587",
        "Network 'R&D': smtp.rd.example:25",
        "Network '&&x': a:25",
        "",
    };
    for (const QString& text : cases) {
        tray.SetStatusLine(text);
        const QString caption = tray.menuStatus->text();
        EXPECT_EQ(Shown(caption), text) << text.toStdString();
        EXPECT_TRUE(QKeySequence::mnemonic(caption).isEmpty()) << text.toStdString();
        EXPECT_FALSE(tray.menuStatus->isEnabled());
    }
}

}  // namespace
}  // namespace courlane
