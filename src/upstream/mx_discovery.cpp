#include "mx_discovery.h"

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

// The discovery itself; its callers turn any exception into an empty result.
std::string Discover(TMxCache& cache, std::recursive_mutex& routeLock, const TMxDiscovery& deps) {
    std::string picked;
    bool found = false;
    for (const std::string& address : deps.localAddressList()) {
        if (!IsSkipped(address)) {
            picked = address;
            found = true;
            break;
        }
    }
    if (!found)
        return {};
    {
        std::lock_guard<std::recursive_mutex> lock(routeLock);
        if (cache.LocalAddress == picked)
            return cache.MxHost;
    }
    const std::vector<std::string> labels = Labels(deps.lookupHostName(picked));
    if (labels.size() < 2)
        return {};
    std::string domain = labels.back();
    for (size_t k = 2; k <= labels.size(); ++k) {
        domain = labels[labels.size() - k] + "." + domain;
        std::string mx;
        try {
            mx = deps.mailResolver(domain);
        } catch (...) {
            continue;  // a failed query is a candidate without an answer
        }
        if (!mx.empty()) {
            std::lock_guard<std::recursive_mutex> lock(routeLock);
            cache.LocalAddress = picked;
            cache.MxHost = mx;
            return mx;
        }
    }
    return {};
}

}  // namespace

std::string GetResolveIP(TMxCache& cache, std::recursive_mutex& routeLock,
                         const TMxDiscovery& deps) {
    try {
        return Discover(cache, routeLock, deps);
    } catch (...) {
        return {};
    }
}

}  // namespace courlane
