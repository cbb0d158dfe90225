// SIGTERM, SIGINT and SIGHUP, turned into a Qt signal on the user-interface thread.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace courlane {

class TQuitSignals : public QObject {
    Q_OBJECT
public:
    explicit TQuitSignals(QObject* parent = nullptr);
    ~TQuitSignals() override;

signals:
    // One of the signals arrived.
    void quitRequested();

private:
    void Drain();
    QSocketNotifier* notifier_ = nullptr;  // watches the read end of the self-pipe
};

}  // namespace courlane
