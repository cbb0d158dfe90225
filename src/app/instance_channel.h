// The per-user channel through which a second start asks the running instance to show itself.
#pragma once

#include <QObject>
#include <chrono>
#include <string>

class QLocalServer;

namespace courlane {

// The channel's socket in the folder of the instance lock at lockPath, or empty text when
// that folder is not private to this user (a real folder of theirs, closed to everyone else).
std::string InstanceChannelPath(const std::string& lockPath);

// Asks the instance listening at path to show its window, and waits for its answer until the
// deadline; false when no instance listens there, or it ends the exchange (it is ending) or
// does not answer in time. Needs no Qt application.
bool RequestShow(const std::string& path, std::chrono::steady_clock::time_point deadline);

// The running instance's end of the channel.
class TInstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit TInstanceChannel(QObject* parent = nullptr);
    // Listens at path, readable and writable by this user only; a socket left there by an
    // instance that died is replaced, so only the holder of the instance lock may call it.
    bool Listen(const std::string& path);
    // Stops listening, and ends the exchanges not yet answered (the instance is ending): a
    // second start then waits for the lock instead of counting on this instance.
    void Close();

signals:
    // A second start asked for the window; it was told the request was taken.
    void showRequested();

private:
    QLocalServer* server_;  // accepts the requests
};

}  // namespace courlane
