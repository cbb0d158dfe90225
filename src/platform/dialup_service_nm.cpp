#include "dialup_service_nm.h"

#include <algorithm>
#include <atomic>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QList>
#include <QVariant>

namespace courlane {

namespace {

const QString NmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString NmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString NmIface = QStringLiteral("org.freedesktop.NetworkManager");
const QString ActiveIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString SettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString ProfileIface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString PropsIface = QStringLiteral("org.freedesktop.DBus.Properties");

// How often a call waiting for its reply looks whether it came; Interrupt wakes it sooner.
constexpr std::chrono::milliseconds PollStep{5};
// How long past its deadline a call waits for the bus's own time-out reply.
constexpr std::chrono::milliseconds TimeoutGrace{250};

// Numbers the bus connections of the service objects, whose names must differ.
std::atomic<unsigned> ConnCounter{0};

// The object paths of an "ao" value, as it arrives in a variant or a reply.
bool ToPaths(const QVariant& v, QList<QDBusObjectPath>& paths) {
    if (v.metaType() == QMetaType::fromType<QList<QDBusObjectPath>>()) {
        paths = v.value<QList<QDBusObjectPath>>();
        return true;
    }
    if (v.metaType() != QMetaType::fromType<QDBusArgument>()) {
        return false;
    }
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("ao")) {
        return false;
    }
    arg >> paths;
    return true;
}

// The text of a string value; false for any other type.
bool ToText(const QVariant& v, std::string& text) {
    if (v.metaType() != QMetaType::fromType<QString>()) {
        return false;
    }
    text = v.toString().toUtf8().toStdString();
    return true;
}

// ["connection"]["id"] of a profile's settings (a{sa{sv}}).
bool ProfileId(const QVariant& v, std::string& id) {
    if (v.metaType() != QMetaType::fromType<QDBusArgument>()) {
        return false;
    }
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a{sa{sv}}")) {
        return false;
    }
    bool found = false;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString group;
        QVariantMap values;
        arg.beginMapEntry();
        arg >> group >> values;
        arg.endMapEntry();
        if (group == QLatin1String("connection") && values.contains(QStringLiteral("id"))) {
            found = ToText(values.value(QStringLiteral("id")), id);
        }
    }
    arg.endMap();
    return found;
}

// An error reply that says the object lacks the property: "UnknownProperty" (of the bus or of
// the service's own interface), or "InvalidArgs", which older GDBus services give for it.
bool IsNoSuchProperty(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) {
        return false;
    }
    const QString error = reply.errorName();
    return error.endsWith(QLatin1String(".UnknownProperty")) ||
           error == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs");
}

// An error reply that says the object is not there (any more): an active connection that
// went down between the list and the read of its properties.
bool IsGone(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) {
        return false;
    }
    const QString error = reply.errorName();
    return error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface");
}

}  // namespace

TNmDialUpService::TNmDialUpService()
    : ConnName(QStringLiteral("courlane-nm-%1").arg(ConnCounter.fetch_add(1))) {}

TNmDialUpService::~TNmDialUpService() {
    QDBusConnection::disconnectFromBus(ConnName);
}

QDBusConnection TNmDialUpService::Bus() {
    // A connection of our own rather than the shared system bus object: the
    // shared one stays broken for the life of the process once it failed,
    // while this one is opened again at the next call.
    std::lock_guard<std::mutex> guard(BusLock);
    QDBusConnection bus(ConnName);
    if (bus.isConnected()) {
        return bus;
    }
    QDBusConnection::disconnectFromBus(ConnName);
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, ConnName);
}

bool TNmDialUpService::Call(const QDBusMessage& msg, QDBusMessage& reply,
                            Clock::time_point deadline) {
    reply = QDBusMessage();
    std::optional<QDBusPendingCall> pending = Send(msg, deadline);
    return pending && Await(*pending, reply, deadline);
}

std::optional<QDBusPendingCall> TNmDialUpService::Send(const QDBusMessage& msg,
                                                       Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (Interrupted || left <= 0) {
        return std::nullopt;
    }
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    return bus.asyncCall(msg, static_cast<int>(left));
}

bool TNmDialUpService::Await(const QDBusPendingCall& pending, QDBusMessage& reply,
                             Clock::time_point deadline) {
    reply = QDBusMessage();
    // The bus's own thread takes the reply, so this waits without an event loop and works on
    // any thread; Interrupt ends the wait at once.
    {
        std::unique_lock<std::mutex> lock(WaitLock);
        while (!pending.isFinished()) {
            if (Interrupted || Clock::now() > deadline + TimeoutGrace) {
                return false;
            }
            WaitWake.wait_for(lock, PollStep);
        }
    }
    reply = pending.reply();
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

void TNmDialUpService::Interrupt() {
    Interrupted = true;
    std::lock_guard<std::mutex> lock(WaitLock);
    WaitWake.notify_all();
}

TNmDialUpService::EGet TNmDialUpService::GetProperty(const QString& path, const QString& iface,
                                                     const QString& name, QVariant& value,
                                                     Clock::time_point deadline) {
    QDBusMessage msg = QDBusMessage::createMethodCall(NmService, path, PropsIface, "Get");
    msg << iface << name;
    QDBusMessage reply;
    if (!Call(msg, reply, deadline)) {
        return IsNoSuchProperty(reply) ? EGet::Missing : IsGone(reply) ? EGet::Gone : EGet::Failed;
    }
    const QVariant outer = reply.arguments().at(0);
    if (outer.metaType() != QMetaType::fromType<QDBusVariant>()) {
        return EGet::Failed;
    }
    value = outer.value<QDBusVariant>().variant();
    return EGet::Ok;
}

bool TNmDialUpService::ActiveConnections(std::vector<std::string>& names) {
    names.clear();
    // Every call of the list shares one time-out: a stalled service costs one wait in all.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(CallTimeoutMs);
    QVariant v;
    QList<QDBusObjectPath> paths;
    if (GetProperty(NmPath, NmIface, QStringLiteral("ActiveConnections"), v, deadline) !=
            EGet::Ok ||
        !ToPaths(v, paths)) {
        return false;
    }
    // Older versions and stand-ins lack PrimaryConnection: then no connection is primary.
    const EGet primaryRead =
        GetProperty(NmPath, NmIface, QStringLiteral("PrimaryConnection"), v, deadline);
    const bool noPrimary = primaryRead == EGet::Missing;
    if ((primaryRead != EGet::Ok && !noPrimary) ||
        (!noPrimary && v.metaType() != QMetaType::fromType<QDBusObjectPath>())) {
        return false;
    }
    // The primary connection first ("/" when there is none), the others as listed.
    const QString primary = noPrimary ? QStringLiteral("/") : v.value<QDBusObjectPath>().path();
    std::stable_partition(paths.begin(), paths.end(),
                          [&](const QDBusObjectPath& p) { return p.path() == primary; });

    std::vector<std::string> found;
    for (const QDBusObjectPath& p : paths) {
        std::string type;
        std::string id;
        // A connection that went down since the list was read is no longer up: skip it.
        const EGet typeRead =
            GetProperty(p.path(), ActiveIface, QStringLiteral("Type"), v, deadline);
        if (typeRead == EGet::Gone) {
            continue;
        }
        if (typeRead != EGet::Ok || !ToText(v, type)) {
            return false;
        }
        if (type == "loopback") {
            continue;
        }
        const EGet idRead = GetProperty(p.path(), ActiveIface, QStringLiteral("Id"), v, deadline);
        if (idRead == EGet::Gone) {
            continue;
        }
        if (idRead != EGet::Ok || !ToText(v, id)) {
            return false;
        }
        found.push_back(std::move(id));
    }
    names = std::move(found);
    return true;
}

bool TNmDialUpService::PhoneBookEntries(std::vector<std::string>& names) {
    names.clear();
    // The list and every profile's read share one time-out, and the profiles are all asked
    // at once: a slow service costs one wait in all, however many profiles it stores.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(CallTimeoutMs);
    QDBusMessage reply;
    QList<QDBusObjectPath> paths;
    if (!Call(QDBusMessage::createMethodCall(NmService, SettingsPath, SettingsIface,
                                             "ListConnections"),
              reply, deadline) ||
        !ToPaths(reply.arguments().at(0), paths)) {
        return false;
    }
    std::vector<QDBusPendingCall> reads;
    reads.reserve(static_cast<size_t>(paths.size()));
    for (const QDBusObjectPath& p : paths) {
        std::optional<QDBusPendingCall> read =
            Send(QDBusMessage::createMethodCall(NmService, p.path(), ProfileIface, "GetSettings"),
                 deadline);
        if (!read) {
            return false;
        }
        reads.push_back(*read);
    }
    std::vector<std::string> found;
    for (const QDBusPendingCall& read : reads) {
        std::string id;
        if (!Await(read, reply, deadline)) {
            if (IsGone(reply)) {
                continue;  // removed since the list was read: no longer stored
            }
            return false;
        }
        if (!ProfileId(reply.arguments().at(0), id)) {
            return false;
        }
        found.push_back(std::move(id));
    }
    names = std::move(found);
    return true;
}

}  // namespace courlane
