#include "dialup_service_nm.h"

#include <algorithm>
#include <atomic>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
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

bool TNmDialUpService::Call(const QDBusMessage& msg, QDBusMessage& reply) {
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) {
        return false;
    }
    // Block waits for the reply without an event loop, so this works on any thread.
    reply = bus.call(msg, QDBus::Block, CallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

bool TNmDialUpService::GetProperty(const QString& path, const QString& iface, const QString& name,
                                   QVariant& value, bool* missing) {
    QDBusMessage msg = QDBusMessage::createMethodCall(NmService, path, PropsIface, "Get");
    msg << iface << name;
    QDBusMessage reply;
    if (!Call(msg, reply)) {
        if (missing != nullptr && IsNoSuchProperty(reply)) {
            *missing = true;
            return true;
        }
        return false;
    }
    const QVariant outer = reply.arguments().at(0);
    if (outer.metaType() != QMetaType::fromType<QDBusVariant>()) {
        return false;
    }
    value = outer.value<QDBusVariant>().variant();
    return true;
}

bool TNmDialUpService::ActiveConnections(std::vector<std::string>& names) {
    names.clear();
    QVariant v;
    QList<QDBusObjectPath> paths;
    if (!GetProperty(NmPath, NmIface, QStringLiteral("ActiveConnections"), v) ||
        !ToPaths(v, paths)) {
        return false;
    }
    // Older versions and stand-ins lack PrimaryConnection: then no connection is primary.
    bool noPrimary = false;
    if (!GetProperty(NmPath, NmIface, QStringLiteral("PrimaryConnection"), v, &noPrimary) ||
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
        if (!GetProperty(p.path(), ActiveIface, QStringLiteral("Type"), v) || !ToText(v, type)) {
            return false;
        }
        if (type == "loopback") {
            continue;
        }
        if (!GetProperty(p.path(), ActiveIface, QStringLiteral("Id"), v) || !ToText(v, id)) {
            return false;
        }
        found.push_back(std::move(id));
    }
    names = std::move(found);
    return true;
}

bool TNmDialUpService::PhoneBookEntries(std::vector<std::string>& names) {
    names.clear();
    QDBusMessage reply;
    QList<QDBusObjectPath> paths;
    if (!Call(QDBusMessage::createMethodCall(NmService, SettingsPath, SettingsIface,
                                             "ListConnections"),
              reply) ||
        !ToPaths(reply.arguments().at(0), paths)) {
        return false;
    }
    std::vector<std::string> found;
    for (const QDBusObjectPath& p : paths) {
        std::string id;
        if (!Call(QDBusMessage::createMethodCall(NmService, p.path(), ProfileIface, "GetSettings"),
                  reply) ||
            !ProfileId(reply.arguments().at(0), id)) {
            return false;
        }
        found.push_back(std::move(id));
    }
    names = std::move(found);
    return true;
}

}  // namespace courlane
