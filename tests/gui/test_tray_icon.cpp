// The menu's status line as the user reads it, whatever a network's name holds.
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

TEST(TrayStatusLine, ShowsTheTextAsItStandsOnOneLineAndWithinBounds) {
    TTrayIcon tray(
        QIcon(), [](const std::string& key) { return key; }, nullptr);
    const QString longName(300, QLatin1Char('n'));
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {"Fixed: smtp.example.org:587", "Fixed: smtp.example.org:587"},
        {"Network 'R&D': smtp.rd.example:25", "Network 'R&D': smtp.rd.example:25"},
        {"Network '&&x': a:25", "Network '&&x': a:25"},
        {"Network 'a\tb\r\nc\x7f': a:25", "Network 'a?b??c?': a:25"},  // no shortcut column
        {"Network '" + longName + "': a:25", "Network '" + longName.left(70) + QChar(0x2026)},
        {"", ""},
    };
    for (const auto& c : cases) {
        tray.SetStatusLine(c.text);
        const QString caption = tray.menuStatus->text();
        EXPECT_EQ(Shown(caption), c.shown) << c.text.toStdString();
        EXPECT_TRUE(QKeySequence::mnemonic(caption).isEmpty()) << c.text.toStdString();
        EXPECT_FALSE(tray.menuStatus->isEnabled());
    }
}

}  // namespace
}  // namespace courlane
