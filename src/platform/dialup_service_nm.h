// The dial-up service on Linux: NetworkManager's profiles and active
// connections, read over the system D-Bus.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QString>

#include "dialup_service.h"

class QDBusMessage;

namespace courlane {

// Reads NetworkManager with blocking calls of short time-out. Safe to call from
// any thread, a plain std::thread without an event loop included, as long as a
// QCoreApplication (or QApplication) exists in the process.
class TNmDialUpService : public TDialUpService {
public:
    // Time-out of one D-Bus call, in milliseconds; each list (the active connections, the
    // phone book), made of several calls, takes no longer than this in all.
    static constexpr int CallTimeoutMs = 2000;

    TNmDialUpService();
    ~TNmDialUpService() override;
    TNmDialUpService(const TNmDialUpService&) = delete;
    TNmDialUpService& operator=(const TNmDialUpService&) = delete;

    bool ActiveConnections(std::vector<std::string>& names) override;
    bool PhoneBookEntries(std::vector<std::string>& names) override;
    void Interrupt() override;

private:
    using Clock = std::chrono::steady_clock;
    // How a property read ended.
    enum class EGet {
        Ok,       // the value is given
        Missing,  // the object lacks the property
        Gone,     // the object no longer exists
        Failed,   // no bus, a time-out, any other error
    };

    // The private connection to the system bus, opened again when it was lost.
    QDBusConnection Bus();
    // One call that waits for its reply until the deadline or Interrupt; false on an error
    // reply (then given in reply), a time-out, an interruption or no bus.
    bool Call(const QDBusMessage& msg, QDBusMessage& reply, Clock::time_point deadline);
    // Sends a call whose reply is awaited later; nothing when interrupted, past the deadline,
    // or without a bus.
    std::optional<QDBusPendingCall> Send(const QDBusMessage& msg, Clock::time_point deadline);
    // Waits for the reply of a call sent, as Call does.
    bool Await(const QDBusPendingCall& pending, QDBusMessage& reply, Clock::time_point deadline);
    // org.freedesktop.DBus.Properties.Get of one property of a NetworkManager object.
    EGet GetProperty(const QString& path, const QString& iface, const QString& name,
                     QVariant& value, Clock::time_point deadline);

    // Name of this object's own connection to the system bus.
    const QString ConnName;
    // Guards the opening and re-opening of the connection.
    std::mutex BusLock;
    // Interrupt has run.
    std::atomic<bool> Interrupted{false};
    // Wakes the calls waiting for a reply when Interrupt runs.
    std::mutex WaitLock;
    std::condition_variable WaitWake;
};

}  // namespace courlane
