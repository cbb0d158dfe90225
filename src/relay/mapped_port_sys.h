// What the relay asks of each platform: one direction's copying (TRelayDirection's receives and
// sends, through a pipe where the system splices), the one wait over both sockets of a relay, and
// whether an address is this machine's own.
#pragma once

#include "mapped_port.h"

namespace courlane {

// A receive asks for one byte less than the buffer holds, as the blocking reads always have.
constexpr int kRelayChunk = 8192;
// Receives per direction in one step, so that a busy direction leaves the other its turn.
constexpr int kReceivesPerStep = 32;

// True for 0.0.0.0, every 127.x address and every address of the machine's interfaces.
bool IsLocalAddress(in_addr address);

// What the wait asks of the socket that feeds `from` and is fed by `to`: to take `to`'s waiting
// bytes, else to be read while its stream goes on.
inline short AskedEvents(const TRelayDirection& from, const TRelayDirection& to) {
    short events = 0;
    if (to.Pending()) {
        events |= POLLOUT;
    }
    if (!from.Pending() && !from.sourceEnded) {
        events |= POLLIN;
    }
    return events;
}

// What one poll over both sockets reported.
struct TWaitResult {
    bool reported = false;        // anything at all, before the time ran out
    bool clientFailed = false;    // the client's socket was reset or holds an error
    bool upstreamFailed = false;  // the same for the upstream's socket
};

// Asks both sockets at once what each direction waits for; timeoutMs 0 only looks, -1 waits
// without limit.
TWaitResult WaitBoth(TRelayDirection& up, TRelayDirection& down, TSocketHandle client,
                     TSocketHandle upstream, int timeoutMs);

}  // namespace courlane
