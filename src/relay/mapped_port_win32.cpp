#include <string>

#include "local_addresses.h"
#include "mapped_port_sys.h"
#include "wait_limit.h"

namespace courlane {

bool IsInterfaceAddress(in_addr address) {
    char text[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
        return false;
    }
    try {
        for (const std::string& local : LocalInterfaceAddresses()) {
            if (local == text) {
                return true;
            }
        }
    } catch (const std::exception&) {
        // the adapters cannot be read: the address is taken as another machine's
    }
    return false;
}

// Windows has no splice: no direction gets a pipe, so every byte crosses the buffer and Pump
// never takes the pipe's way.

void TRelayDirection::OpenPipe() {}

void TRelayDirection::ClosePipe() {}

bool TRelayDirection::SpliceStep(TSocketHandle, TSocketHandle, bool&) {
    return false;
}

namespace {

// While one side's end of stream has been read, the longest wait before that side is looked at
// again for a reset.
constexpr int kEndedSideLookMs = 1000;

// True when a look without waiting finds the socket reset or failed.
bool FoundFailed(TSocketHandle fd) {
    pollfd p{fd, 0, 0};
    return WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// Windows reports POLLHUP as soon as the peer has ended its stream, and from then on at every
// wait: a side whose end was read is left out of the wait (SocketPoll skips an entry that asks
// for nothing) and looked at for a reset at most every kEndedSideLookMs instead. Only POLLERR and
// POLLNVAL say that a socket failed.
TWaitResult WaitBoth(TRelayDirection& up, TRelayDirection& down, TSocketHandle client,
                     TSocketHandle upstream, int timeoutMs) {
    pollfd fds[2] = {{client, AskedEvents(up, down), 0}, {upstream, AskedEvents(down, up), 0}};
    const bool lookAtClient = up.sourceEnded && fds[0].events == 0;
    const bool lookAtUpstream = down.sourceEnded && fds[1].events == 0;
    const TWaitLimit limit(timeoutMs);
    TWaitResult result;
    int rc;
    for (;;) {
        int wait = limit.LeftMs();
        if ((lookAtClient || lookAtUpstream) && (wait < 0 || wait > kEndedSideLookMs)) {
            wait = kEndedSideLookMs;
        }
        rc = SocketPoll(fds, 2, wait);
        if (rc != 0) {
            break;
        }
        result.clientFailed = lookAtClient && FoundFailed(client);
        result.upstreamFailed = lookAtUpstream && FoundFailed(upstream);
        if (result.clientFailed || result.upstreamFailed) {
            result.reported = true;
            return result;
        }
        if (limit.Passed()) {
            return result;
        }
    }
    if (rc < 0) {
        result.reported = true;
        return result;
    }
    // An end of stream shows in the next receive; a failure in the next receive or send.
    return TakeWaitReport(up, down, fds, POLLHUP, POLLERR | POLLNVAL);
}

}  // namespace courlane
