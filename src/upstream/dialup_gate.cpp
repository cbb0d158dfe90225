#include "dialup_gate.h"

namespace courlane {

TDialUpGate::TDialUpGate(std::unique_ptr<TDialUpService> service, Clock::duration failureMemory,
                         std::function<Clock::time_point()> now)
    : service_(std::move(service)), failureMemory_(failureMemory), now_(std::move(now)) {}

bool TDialUpGate::ActiveConnections(std::vector<std::string>& names) {
    names.clear();
    std::unique_lock lock(lock_);
    if (interrupted_ || (failed_ && now_() < failedUntil_))
        return false;
    if (running_) {
        // The list under way serves this caller too.
        const uint64_t seen = lists_;
        finished_.wait(lock, [&] { return lists_ != seen || interrupted_; });
        if (interrupted_ || !lastOk_)
            return false;
        names = lastNames_;
        return true;
    }
    running_ = true;
    lock.unlock();
    std::vector<std::string> found;
    bool ok = false;
    try {
        ok = service_->ActiveConnections(found);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        found.clear();
    lock.lock();
    running_ = false;
    ++lists_;
    lastOk_ = ok;
    lastNames_ = found;
    failed_ = !ok && !interrupted_;
    if (failed_)
        failedUntil_ = now_() + failureMemory_;
    finished_.notify_all();
    names = std::move(found);
    return ok;
}

bool TDialUpGate::PhoneBookEntries(std::vector<std::string>& names) {
    {
        std::lock_guard lock(lock_);
        if (interrupted_) {
            names.clear();
            return false;
        }
    }
    return service_->PhoneBookEntries(names);
}

bool TDialUpGate::FailsAtOnce() {
    std::lock_guard lock(lock_);
    return interrupted_ || (failed_ && now_() < failedUntil_);
}

void TDialUpGate::Interrupt() {
    {
        std::lock_guard lock(lock_);
        interrupted_ = true;
        finished_.notify_all();
    }
    service_->Interrupt();
}

}  // namespace courlane
