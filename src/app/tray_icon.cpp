#include "tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>

#include "band_menu.h"
#include "pictures.h"
#include "text_util.h"

namespace courlane {

namespace {

// A menu item named after its handler.
QAction* AddItem(QMenu* menu, const char* name) {
    QAction* action = menu->addAction(QString());
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

TTrayIcon::TTrayIcon(const QIcon& icon, LangTextFn langText, QObject* parent)
    : QObject(parent),
      langText_(std::move(langText)),
      icon_(new QSystemTrayIcon(icon, this)),
      TrayMenu(new TBandMenu) {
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
    TrayMenuPopup();  // trays that export the menu read the captions before any opening

    connect(TrayMenu, &QMenu::aboutToShow, this, &TTrayIcon::TrayMenuPopup);
    icon_->setContextMenu(TrayMenu);  // the right click
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    TrayIconClick();
            });
}

TTrayIcon::~TTrayIcon() {
    icon_->hide();
    icon_->setContextMenu(nullptr);
    delete TrayMenu;
}

void TTrayIcon::Show() {
    icon_->show();
}

void TTrayIcon::SetHint(const QString& text) {
    hint_ = text;
    icon_->setToolTip(text.section(QLatin1Char('|'), 0, 0));  // the short hint, as in every hint
    emit hintChanged(text);
}

void TTrayIcon::SetStatusLine(const QString& text) {
    // A menu item reads "&" as a mnemonic and a tab as the start of a shortcut; a network's
    // name may hold either, or be long enough to widen the menu across the screen.
    constexpr int kLongest = 80;
    QString line = QString::fromStdString(VisibleBytes(text.toStdString()));
    if (line.size() > kLongest)
        line = line.left(kLongest - 1) + QChar(0x2026);
    menuStatus->setText(line.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TTrayIcon::SetListening(bool listening) {
    if (listening == listening_)
        return;
    listening_ = listening;
    icon_->setIcon(listening ? ProgramIcon() : NotListeningIcon());
}

void TTrayIcon::TrayMenuPopup() {
    const std::pair<QAction*, const char*> captions[] = {
        {menuOption, "MenuOption"},
        {menuAbout, "MenuAbout"},
        {menuSiteAuteur, "MenuSiteAuteur"},
        {MenuEmailAuteur, "MenuEmailAuteur"},
        {menuQuitterCourlane, "MenuQuitterCourlane"},
    };
    for (const auto& [action, key] : captions)
        action->setText(QString::fromStdString(langText_(key)));
}

void TTrayIcon::TrayIconClick() {
    TrayMenu->popup(QCursor::pos());
}

}  // namespace courlane
