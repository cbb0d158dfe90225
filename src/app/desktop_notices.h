// Desktop notices through the session's notification service, or the tray's own balloon.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QSystemTrayIcon;

namespace courlane {

// Shows short notices. The freedesktop notification service shows them where the desktop
// shows every program's, also when no tray is there to hold the icon; without the service,
// the tray icon's balloon stands in. A click on a notice of ours emits clicked.
class TDesktopNotices : public QObject {
    Q_OBJECT
public:
    TDesktopNotices(QSystemTrayIcon* tray, QObject* parent);

    // Shows a warning notice; user-interface thread.
    void Show(const QString& title, const QString& body);

signals:
    void clicked();

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    // True when the service runs; learns once whether it reads markup in the body.
    bool ServiceReady();

    QSystemTrayIcon* tray_;     // the balloon's owner, when there is no service
    QSet<uint> shown_;          // numbers of our notices still on the screen
    bool markupKnown_ = false;  // markup_ has been asked for
    bool markup_ = false;       // the service reads the body as markup
};

}  // namespace courlane
