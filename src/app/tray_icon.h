// The icon in the notification area and its menu.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QIcon;
class QSystemTrayIcon;

namespace courlane {

class TBandMenu;

// TrayIcon and TrayMenu: the icon with its hint, and its menu, whose texts the application core
// gives. Left and right clicks both open the menu at the pointer.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    TTrayIcon(const QIcon& icon, QObject* parent);
    ~TTrayIcon() override;

    // Puts the icon into the notification area (it waits there for a tray to appear).
    void Show();
    // The hint's text.
    QString Hint() const { return hint_; }
    // Sets the hint's text.
    void SetHint(const QString& text);
    // Sets the menu's status line (the route in force, or why the relay is not listening), one
    // line that the core has cut to the menu's width; "&" shows as itself.
    void SetStatusLine(const QString& text);
    // Shows the ordinary icon while the relay listens, the not-listening one otherwise.
    void SetListening(bool listening);
    bool Listening() const { return listening_; }
    // The menu (also exported to trays that draw menus themselves).
    TBandMenu* Menu() const { return TrayMenu; }
    // The underlying icon.
    QSystemTrayIcon* Icon() const { return icon_; }

    QAction* menuStatus;           // the status line: never enabled
    QAction* menuOption;           // shows the options page
    QAction* menuAbout;            // shows the about page
    QAction* menuSiteAuteur;       // opens the product's web page
    QAction* MenuEmailAuteur;      // starts a mail to the maker
    QAction* menuQuitterCourlane;  // ends the program

signals:
    // The hint changed to text.
    void hintChanged(const QString& text);

private:
    // Opens the menu at the pointer (TrayIconClick).
    void TrayIconClick();

    QSystemTrayIcon* icon_;  // the icon itself
    TBandMenu* TrayMenu;     // owned here: a menu has no QObject parent of its own
    QString hint_;           // the full hint text
    bool listening_ = true;  // which icon shows
};

}  // namespace courlane
