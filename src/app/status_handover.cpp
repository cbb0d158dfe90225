#include "status_handover.h"

#include <utility>

namespace courlane {

TStatusHandover::TStatusHandover(QObject* parent, ShowFunction show,
                                 std::chrono::milliseconds interval)
    : QObject(parent), show_(std::move(show)), interval_(interval), delay_(this) {
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, &TStatusHandover::Update);
}

void TStatusHandover::SetHint(const QString& hint) {
    std::lock_guard lock(lock_);
    waiting_.hint = hint;
    Request();
}

void TStatusHandover::SetUpstream(const QString& host) {
    std::lock_guard lock(lock_);
    waiting_.upstream = host;
    Request();
}

void TStatusHandover::Request() {
    if (requested_)
        return;  // the update asked for will take this change too
    requested_ = true;
    // Called by name: the queued call is then built and run inside Qt alone, with nothing of
    // ours handed between the threads but the state under lock_.
    QMetaObject::invokeMethod(this, "Update", Qt::QueuedConnection);
}

void TStatusHandover::Update() {
    {
        std::lock_guard lock(lock_);
        if (!requested_)
            return;  // Flush has shown it already
    }
    if (lastShown_.isValid()) {
        const auto since = std::chrono::milliseconds(lastShown_.elapsed());
        if (since < interval_) {
            delay_.start(interval_ - since);  // requested_ stays set: nothing more is posted
            return;
        }
    }
    Flush();
}

void TStatusHandover::Flush() {
    TChange change;
    {
        std::lock_guard lock(lock_);
        change = std::exchange(waiting_, TChange{});
        requested_ = false;
    }
    delay_.stop();
    lastShown_.start();
    if (change.hint || change.upstream)
        show_(change);
}

}  // namespace courlane
