/*
 * Finds mail exchangers for the machine's domain: it picks the first local address outside the
 * home network and loopback, reverse-resolves it, and queries MX for its parent domains, shortest
 * first. TMxResolver lets one caller run Discover outside lock_ while the others wait on finished_
 * and then take the cache. A failure is remembered for failureMemory_, but only while the local
 * address list is unchanged. Interrupt sets a flag and signals the wake channel so that running
 * lookups end early.
 */
#include "mx_discovery.h"

#include <algorithm>

namespace courlane {

namespace {

// True for the addresses discovery passes over: the home network and loopback.
bool IsSkipped(const std::string& address) {
    return address.compare(0, 8, "192.168.") == 0 || address.compare(0, 9, "127.0.0.1") == 0;
}

// The name's labels; runs of dots separate like one dot.
std::vector<std::string> Labels(const std::string& name) {
    std::vector<std::string> labels;
    size_t start = 0;
    // Using <= lets the last label be taken. For example, "a..b" gives "a" and "b", an empty name
    // gives none, and a trailing dot adds no empty label.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        if (dot > start)
            labels.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    return labels;
}

}  // namespace

std::string PickDiscoveryAddress(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        if (!IsSkipped(address))
            return address;
    }
    return {};
}

TMxResolver::TMxResolver(TMxDiscovery deps, Clock::duration failureMemory,
                         std::function<Clock::time_point()> now)
    : deps_(std::move(deps)), failureMemory_(failureMemory), now_(std::move(now)) {
    if (!SocketStartup() || !WakeChannelOpen(wake_))
        wake_[0] = wake_[1] = kInvalidSocket;  // lookups then wait out their own time
}

TMxResolver::~TMxResolver() {
    for (const TSocketHandle fd : wake_) {
        if (fd != kInvalidSocket)
            SocketClose(fd);
    }
}

std::string TMxResolver::GetResolveIP() {
    const std::vector<std::string> mx = GetExchangers();
    return mx.empty() ? std::string() : mx.front();
}

std::vector<std::string> TMxResolver::GetExchangers() {
    try {
        const std::vector<std::string> addresses = deps_.localAddressList();
        const std::string picked = PickDiscoveryAddress(addresses);
        if (picked.empty())
            return {};
        std::unique_lock lock(lock_);
        // A remembered failure belongs to one exact address list, so any change to that list makes
        // it void.
        if (failedAddresses_ != addresses)
            failedAddresses_.clear();  // the machine's addresses changed: forget the failure
        // Each wake-up checks everything again, since the finished discovery may have filled the
        // cache, recorded a failure, or been interrupted.
        for (;;) {
            if (cache_.LocalAddress == picked)
                return cache_.MxHosts;
            if (!failedAddresses_.empty() && now_() < failedUntil_)
                return {};
            if (interrupted_)
                return {};
            if (!running_)
                break;
            finished_.wait(lock);  // the outcome of the running discovery serves this caller too
        }
        // This is set before unlocking, so callers that arrive during Discover wait instead of
        // starting a second discovery.
        running_ = true;
        lock.unlock();
        std::vector<std::string> mx;
        try {
            mx = Discover(picked);
        } catch (...) {
            mx.clear();  // a failure anywhere found no exchanger
        }
        lock.lock();
        running_ = false;
        if (!mx.empty()) {
            cache_ = {picked, mx.front(), mx};
            failedAddresses_.clear();
        } else if (!interrupted_) {
            failedAddresses_ = addresses;
            failedUntil_ = now_() + failureMemory_;
        }
        // Waiters wake up and find either the new cache entry or the failure window.
        finished_.notify_all();
        return mx;
    } catch (...) {
        return {};
    }
}

std::string TMxResolver::Peek(bool& failing) const {
    failing = true;
    std::vector<std::string> addresses;
    try {
        addresses = deps_.localAddressList();
    } catch (...) {
        return {};  // GetResolveIP refuses on the same failure
    }
    const std::string picked = PickDiscoveryAddress(addresses);
    if (picked.empty())
        return {};
    std::lock_guard hold(lock_);
    if (cache_.LocalAddress == picked) {
        failing = false;
        return cache_.MxHost;
    }
    // Peek reports failing only while a failure is remembered for this same list and its window
    // has not yet passed.
    failing = failedAddresses_ == addresses && now_() < failedUntil_;
    return {};
}

std::vector<std::string> TMxResolver::Discover(const std::string& picked) {
    // If the wake channel could not be opened, wake_[0] is kInvalidSocket, and the lookups then
    // run until their own time limits.
    const std::vector<std::string> labels = Labels(deps_.lookupHostName(picked, wake_[0]));
    if (labels.size() < 2)
        return {};
    std::string domain = labels.back();
    // For "host.mail.example.com", the queries go to "example.com", then "mail.example.com", then
    // "host.mail.example.com". The top label alone is never queried.
    for (size_t k = 2; k <= labels.size(); ++k) {
        if (interrupted_)
            return {};
        domain = labels[labels.size() - k] + "." + domain;
        std::vector<std::string> mx;
        try {
            mx = deps_.mailResolver(domain, wake_[0]);
        } catch (...) {
            continue;  // a failed query is a candidate without an answer
        }
        // Empty names are dropped, so a list that holds only "" counts as no answer and the next
        // domain is tried.
        mx.erase(std::remove(mx.begin(), mx.end(), std::string()), mx.end());
        if (!mx.empty())
            return mx;
    }
    return {};
}

void TMxResolver::Interrupt() {
    {
        std::lock_guard lock(lock_);
        interrupted_ = true;
        finished_.notify_all();
    }
    // The signal is sent after the lock is released. It ends any lookup that is waiting on
    // wake_[0].
    if (wake_[1] != kInvalidSocket)
        WakeSignal(wake_[1]);
}

TMxCache TMxResolver::Cache() const {
    std::lock_guard lock(lock_);
    return cache_;
}

}  // namespace courlane
