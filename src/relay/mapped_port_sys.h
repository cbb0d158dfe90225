// What the relay asks of each platform: a direction's pipe and its splices where the system has
// them, the one wait over both sockets of a relay, and whether an address is one of this
// machine's interfaces. The rest of the relay is the same everywhere (mapped_port.cpp).
#pragma once

#include "mapped_port.h"

namespace courlane {

// A receive asks for one byte less than the buffer holds, as the blocking reads always have.
constexpr int kRelayChunk = 8192;
// Receives per direction in one step, so that a busy direction leaves the other its turn.
constexpr int kReceivesPerStep = 32;

// True for 0.0.0.0, every 127.x address and every address of the machine's interfaces.
bool IsLocalAddress(in_addr address);

// True when an interface of this machine holds the address; false when they cannot be read.
bool IsInterfaceAddress(in_addr address);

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

// What a poll over both sockets (fds[0] the client's, fds[1] the upstream's) reported, taken into
// the directions: a socket may be read once it is readable, shows `ended` (an end of stream, where
// the system reports one) or `failed`, and written once it is writable or shows `failed`; the
// failure shows in that receive or send.
TWaitResult TakeWaitReport(TRelayDirection& up, TRelayDirection& down, const pollfd (&fds)[2],
                           short ended, short failed);

}  // namespace courlane
