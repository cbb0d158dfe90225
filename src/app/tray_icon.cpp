/*
 * Builds the tray icon and its menu: a disabled status line, the options and about items, the two
 * web items and quit, in separated groups. The items carry object names but no text, so their
 * captions must be set elsewhere. A left click pops up the same menu at the pointer. SetListening
 * swaps the picture only when the state changes.
 */
#include "tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>

#include "band_menu.h"
#include "pictures.h"

namespace courlane {

namespace {

// A menu item named after its handler.
QAction* AddItem(QMenu* menu, const char* name) {
    QAction* action = menu->addAction(QString());
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

TTrayIcon::TTrayIcon(const QIcon& icon, QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(icon, this)), TrayMenu(new TBandMenu) {
    setObjectName(QStringLiteral("TrayIcon"));
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    menuStatus = AddItem(TrayMenu, "menuStatus");
    menuStatus->setEnabled(false);
    TrayMenu->addSeparator();
    menuOption = AddItem(TrayMenu, "menuOption");
    menuAbout = AddItem(TrayMenu, "menuAbout");
    TrayMenu->addSeparator();
    menuSiteAuteur = AddItem(TrayMenu, "menuSiteAuteur");
    MenuEmailAuteur = AddItem(TrayMenu, "MenuEmailAuteur");
    TrayMenu->addSeparator();
    menuQuitterCourlane = AddItem(TrayMenu, "menuQuitterCourlane");

    icon_->setContextMenu(TrayMenu);  // the right click
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    TrayIconClick();
            });
}

TTrayIcon::~TTrayIcon() {
    // Hidden and detached from the menu before the menu is deleted, so that the icon never holds a
    // deleted menu.
    icon_->hide();
    icon_->setContextMenu(nullptr);
    delete TrayMenu;
}

void TTrayIcon::Show() {
    icon_->show();
}

void TTrayIcon::SetHint(const QString& text) {
    hint_ = text;
    icon_->setToolTip(text);
    emit hintChanged(text);
}

void TTrayIcon::SetStatusLine(const QString& text) {
    // A menu item reads "&" as a mnemonic; a network's name may hold one.
    QString line = text;
    // For example "A&B" becomes "A&&B", which the menu shows as A&B.
    menuStatus->setText(line.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TTrayIcon::SetListening(bool listening) {
    // Returns early on an unchanged state, so the icons are not rebuilt on every report.
    if (listening == listening_)
        return;
    listening_ = listening;
    icon_->setIcon(listening ? ProgramIcon() : NotListeningIcon());
}

void TTrayIcon::TrayIconClick() {
    TrayMenu->popup(QCursor::pos());
}

}  // namespace courlane
