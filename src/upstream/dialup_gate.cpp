/*
 * Every list read passes through Read, which holds lock_ only for bookkeeping and never during the
 * service call. A stalled service therefore blocks only callers that join that same read. Each
 * list's reads counter tells a joiner that the read it waited on has ended. Interrupt sets
 * interrupted_ under the lock and wakes every joiner, then interrupts the service outside the lock
 * so the read under way can return.
 */
#include "dialup_gate.h"

namespace courlane {

TDialUpGate::TDialUpGate(std::unique_ptr<TDialUpService> service, Clock::duration failureMemory,
                         std::function<Clock::time_point()> now)
    : service_(std::move(service)), failureMemory_(failureMemory), now_(std::move(now)) {}

bool TDialUpGate::ActiveConnections(std::vector<std::string>& names) {
    return Read(active_, names, [this](std::vector<std::string>& found) {
        return service_->ActiveConnections(found);
    });
}

bool TDialUpGate::PhoneBookEntries(std::vector<std::string>& names) {
    return Read(book_, names, [this](std::vector<std::string>& found) {
        return service_->PhoneBookEntries(found);
    });
}

bool TDialUpGate::Read(TList& list, std::vector<std::string>& names,
                       const std::function<bool(std::vector<std::string>&)>& read) {
    names.clear();
    std::unique_lock lock(lock_);
    if (interrupted_ || (list.failed && now_() < list.failedUntil))
        return false;
    if (list.running) {
        // The list under way serves this caller too.
        const uint64_t seen = list.reads;
        // Waiting for the count to change, not for running to clear, means a joiner still wakes
        // even if another read has begun by the time it runs.
        finished_.wait(lock, [&] { return list.reads != seen || interrupted_; });
        if (interrupted_ || !list.lastOk)
            return false;
        names = list.lastNames;
        return true;
    }
    list.running = true;
    lock.unlock();
    std::vector<std::string> found;
    bool ok = false;
    // A throwing service counts as a failed read, so running is always cleared and the joiners are
    // always released.
    try {
        ok = read(found);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        found.clear();
    lock.lock();
    list.running = false;
    ++list.reads;
    list.lastOk = ok;
    list.lastNames = found;
    // A failure that comes after Interrupt is not remembered, because the service was only told to
    // stop.
    list.failed = !ok && !interrupted_;
    if (list.failed)
        list.failedUntil = now_() + failureMemory_;
    finished_.notify_all();
    names = std::move(found);
    return ok;
}

bool TDialUpGate::FailsAtOnce() {
    std::lock_guard lock(lock_);
    return interrupted_ || (active_.failed && now_() < active_.failedUntil);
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
