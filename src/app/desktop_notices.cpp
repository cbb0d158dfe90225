/*
 * Sends warning notices to the session bus's freedesktop notification service, or to the tray
 * icon's balloon when the bus or the service is absent. The constructor subscribes to the
 * service's click and close signals and forwards balloon clicks as clicked. Show checks for the
 * service on each call and sends Notify without waiting. The ids the service returns stay in
 * shown_ until that notice closes, so only clicks on notices sent from here are reported.
 */
#include "desktop_notices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace courlane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kShownMs = 15000;     // how long a notice stays, where the service lets it
constexpr int kAskTimeoutMs = 500;  // the service answers at once or not at all

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

TDesktopNotices::TDesktopNotices(QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), tray_(tray) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
    connect(tray_, &QSystemTrayIcon::messageClicked, this, &TDesktopNotices::clicked);
}

bool TDesktopNotices::ServiceReady() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kService))
        return false;
    // Registration is checked on every call, and only the capability answer is kept. A failed or
    // timed-out reply leaves markupKnown_ false, so the question is asked again on the next Show.
    if (!markupKnown_) {
        const QDBusMessage reply =
            bus.call(Call(QStringLiteral("GetCapabilities")), QDBus::Block, kAskTimeoutMs);
        markupKnown_ = reply.type() == QDBusMessage::ReplyMessage;
        markup_ = markupKnown_ && !reply.arguments().isEmpty() &&
                  reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    }
    return true;
}

void TDesktopNotices::Show(const QString& title, const QString& body) {
    if (!ServiceReady()) {
        tray_->showMessage(title, body, QSystemTrayIcon::Warning, kShownMs);
        return;
    }
    // The Notify arguments come in order: the app name; id 0, which asks for a new notice; the
    // icon; the summary; the body; the actions as key and label pairs, where "default" is the
    // click on the notice itself; the hints; and the expiry in ms.
    QDBusMessage notify = Call(QStringLiteral("Notify"));
    // A body that the service reads as markup shows "<" and "&" of a name only when escaped.
    notify << QStringLiteral("Courlane") << uint(0) << QStringLiteral("courlane") << title
           << (markup_ ? body.toHtmlEscaped() : body)
           << QStringList{QStringLiteral("default"), QString()}
           << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("courlane")},
                          {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}}
           << kShownMs;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        // An error reply records no id, so a click on that notice is never reported.
        if (reply.isValid())
            shown_.insert(reply.value());
        w->deleteLater();
    });
}

void TDesktopNotices::ActionInvoked(uint id, const QString& /*action*/) {
    if (shown_.contains(id))  // the signal reaches every program: only ours count
        emit clicked();
}

void TDesktopNotices::NotificationClosed(uint id, uint /*reason*/) {
    shown_.remove(id);
}

}  // namespace courlane
