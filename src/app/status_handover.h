// Hands what the user sees of the relay (tray hint, upstream label) to the user-interface thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace courlane {

// Relay threads set the latest hint and upstream; the user-interface thread shows them. Only
// the latest values matter: a change made while an update is still waiting merges into it, and
// updates are shown at most once per interval. A burst of connections then costs the
// user-interface thread, and the tray host that hears of every new hint, a few updates instead
// of two or three per connection; the first change after a quiet moment shows at once, and the
// last one always shows.
class TStatusHandover : public QObject {
    Q_OBJECT
public:
    // What is to be shown; a field without a value leaves that part as it is.
    struct TChange {
        std::optional<QString> hint;      // the tray hint and LabelCnx
        std::optional<QString> upstream;  // LabelAddr; empty clears it
    };
    using ShowFunction = std::function<void(const TChange&)>;

    // show runs on the thread of parent (the user-interface thread).
    TStatusHandover(QObject* parent, ShowFunction show, std::chrono::milliseconds interval);

    // Sets the hint to show; any thread.
    void SetHint(const QString& hint);
    // Sets the upstream to show, or none when empty; any thread.
    void SetUpstream(const QString& host);
    // Shows what is waiting now, whatever the interval; user-interface thread.
    void Flush();

private:
    // Asks the user-interface thread for an update unless one is already asked for; lock_ held.
    void Request();
    // Shows what is waiting, or waits for the rest of the interval first.
    Q_INVOKABLE void Update();

    ShowFunction show_;                   // applies a change to the widgets
    std::chrono::milliseconds interval_;  // least time between two updates
    std::mutex lock_;                     // guards waiting_ and requested_
    TChange waiting_;                     // changes not shown yet
    bool requested_ = false;              // an update is asked for and has not run
    QElapsedTimer lastShown_;             // when the last update ran; user-interface thread
    QTimer delay_;                        // runs a delayed update; user-interface thread
};

}  // namespace courlane
