#include <chrono>
#include <cstdlib>
#include <new>

#include "local_addresses.h"
#include "mapped_port_sys.h"

namespace courlane {

bool IsLocalAddress(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_ANY || (host >> 24) == 127) {
        return true;
    }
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

namespace {

// Raises the socket error behind the last failed call.
[[noreturn]] void RaiseLastError() {
    RaiseSocketError(SocketLayer().SaveErrno());
}

}  // namespace

// Windows has no splice: every byte crosses the buffer.

TRelayDirection::~TRelayDirection() {
    std::free(buffer);
}

bool TRelayDirection::SendFailed() {
    const int error = WSAGetLastError();
    if (error == WSAEINTR) {
        return true;
    }
    if (error != WSAEWOULDBLOCK) {
        RaiseLastError();
    }
    writable = false;
    return false;
}

bool TRelayDirection::Received(ssize_t n) {
    if (n < 0) {
        const int error = WSAGetLastError();
        if (error == WSAEINTR) {
            return true;
        }
        if (error != WSAEWOULDBLOCK) {
            RaiseLastError();
        }
        readable = false;
        return false;
    }
    if (n == 0) {
        sourceEnded = true;
        return false;
    }
    // A short receive emptied the socket's queue: ask poll before receiving again.
    readable = n == kRelayChunk - 1;
    return true;
}

bool TRelayDirection::CopyStep(TSocketHandle from, TSocketHandle to, bool& moved) {
    if (start < end) {
        const int n = ::send(to, buffer + start, end - start, 0);
        if (n < 0) {
            return SendFailed();
        }
        start += n;
        moved = true;
        writable = start == end;  // else the peer took what fitted
        return writable;
    }
    if (buffer == nullptr) {
        buffer = static_cast<char*>(std::malloc(kRelayChunk));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
    }
    const int n = ::recv(from, buffer, kRelayChunk - 1, 0);
    if (n >= 0) {
        moved = true;  // bytes, or the end of the stream
    }
    if (n > 0) {
        start = 0;
        end = n;
    }
    return Received(n);
}

bool TRelayDirection::Pump(TSocketHandle from, TSocketHandle to) {
    bool moved = false;
    for (int steps = kReceivesPerStep; steps > 0; --steps) {
        if (start == end && (sourceEnded || !readable)) {
            break;
        }
        if (start < end && !writable) {
            break;
        }
        if (!CopyStep(from, to, moved)) {
            break;
        }
    }
    return moved;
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
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    TWaitResult result;
    int rc;
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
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
        if (timeoutMs >= 0 && Clock::now() >= deadline) {
            return result;
        }
    }
    if (rc < 0) {
        result.reported = true;
        return result;
    }
    result.reported = true;
    // An end of stream shows in the next receive; a failure in the next receive or send.
    const short failed = POLLERR | POLLNVAL;
    up.readable = up.readable || (fds[0].revents & (POLLIN | POLLHUP | failed)) != 0;
    up.writable = up.writable || (fds[1].revents & (POLLOUT | failed)) != 0;
    down.readable = down.readable || (fds[1].revents & (POLLIN | POLLHUP | failed)) != 0;
    down.writable = down.writable || (fds[0].revents & (POLLOUT | failed)) != 0;
    result.clientFailed = (fds[0].revents & failed) != 0;
    result.upstreamFailed = (fds[1].revents & failed) != 0;
    return result;
}

}  // namespace courlane
