// SIGTERM, SIGINT and SIGHUP, turned into a Qt signal on the user-interface thread.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace courlane {

// Catches the signals from now on; one that arrives before the loop runs waits for it.
void CatchQuitSignals();

class TQuitSignals : public QObject {
    Q_OBJECT
public:
    explicit TQuitSignals(QObject* parent = nullptr);

signals:
    // One of the signals arrived.
    void quitRequested();

private:
    void Drain();
    QSocketNotifier* notifier_ = nullptr;  // watches the read end of the self-pipe
};

}  // namespace courlane
