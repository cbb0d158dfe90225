// The dial-up service on Linux: NetworkManager's profiles and active
// connections, read over the system D-Bus.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QString>

#include "dialup_service.h"

class QDBusMessage;

namespace courlane {

// Reads NetworkManager with blocking calls of short time-out. Safe to call from
// any thread, a plain std::thread without an event loop included, as long as a
// QCoreApplication (or QApplication) exists in the process.
class TNmDialUpService : public TDialUpService {
public:
    // Time-out of one D-Bus call, in milliseconds.
    static constexpr int CallTimeoutMs = 2000;

    TNmDialUpService();
    ~TNmDialUpService() override;
    TNmDialUpService(const TNmDialUpService&) = delete;
    TNmDialUpService& operator=(const TNmDialUpService&) = delete;

    bool ActiveConnections(std::vector<std::string>& names) override;
    bool PhoneBookEntries(std::vector<std::string>& names) override;

private:
    // The private connection to the system bus, opened again when it was lost.
    QDBusConnection Bus();
    // One blocking call; false on an error reply, a time-out or no bus.
    bool Call(const QDBusMessage& msg, QDBusMessage& reply);
    // org.freedesktop.DBus.Properties.Get of one property of a NetworkManager object. With
    // missing given, an object without the property sets it and counts as a success.
    bool GetProperty(const QString& path, const QString& iface, const QString& name,
                     QVariant& value, bool* missing = nullptr);

    // Name of this object's own connection to the system bus.
    const QString ConnName;
    // Guards the opening and re-opening of the connection.
    std::mutex BusLock;
};

}  // namespace courlane
