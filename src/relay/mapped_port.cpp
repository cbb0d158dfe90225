#include "mapped_port.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace courlane {

namespace {

// True for 0.0.0.0, every 127.x address and every address of the machine's interfaces.
bool IsLocalAddress(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_ANY || (host >> 24) == 127) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* p = list; p != nullptr && !found; p = p->ifa_next) {
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET) {
            found = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr ==
                    address.s_addr;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

bool LeadsToEndpoint(const sockaddr_in& target, const sockaddr_in& endpoint) {
    if (target.sin_port != endpoint.sin_port) {
        return false;
    }
    // A connect to 0.0.0.0 reaches this machine itself.
    if (target.sin_addr.s_addr == endpoint.sin_addr.s_addr ||
        target.sin_addr.s_addr == INADDR_ANY) {
        return true;
    }
    return endpoint.sin_addr.s_addr == INADDR_ANY && IsLocalAddress(target.sin_addr);
}

TTcpMappedPort::~TTcpMappedPort() {
    // Connection threads call this object's overrides: end them before they disappear.
    Shutdown();
}

void TTcpMappedPort::PrepareConnection(TTcpServerThread* thread) {
    auto data = std::make_unique<TTcpMappedPortData>();
    data->UpstreamHost = MappedHost;
    data->UpstreamPort = MappedPort;
    data->UpstreamTag = MappedTag;
    thread->Data = std::move(data);
}

void TTcpMappedPort::OpenConnection(TTcpServerThread* thread) {
    TTcpListener::OpenConnection(thread);
    TTcpServer& client = *thread->Connection;
    auto& data = static_cast<TTcpMappedPortData&>(*thread->Data);
    if (!client.IsConnected()) {
        // Refused when it was accepted: nothing to relay, and no upstream to trouble.
        return;
    }
    data.Upstream.Host = data.UpstreamHost;
    data.Upstream.Port = data.UpstreamPort;
    TUpstreamFailure failure;
    try {
        const sockaddr_in target = data.Upstream.ResolveAddress();
        if (LeadsToEndpoint(target, ListenEndpoint())) {
            failure.kind = TUpstreamFailure::Kind::SelfLoop;
            char address[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &target.sin_addr, address, sizeof address);
            failure.reason = std::string("the upstream ") + address + ":" +
                             std::to_string(ntohs(target.sin_port)) +
                             " is this relay's own listening endpoint";
        } else {
            switch (data.Upstream.ConnectTo(target, ConnectTimeoutMs, client.SocketHandle())) {
                case TConnectEnd::Connected:
                    // A byte-for-byte relay must not hold back the last small segment of a reply.
                    data.Upstream.SetNoDelay();
                    client.SetNoDelay();
                    return;
                case TConnectEnd::TimedOut:
                    failure.kind = TUpstreamFailure::Kind::TimedOut;
                    failure.reason = "no answer from the upstream within " +
                                     std::to_string(ConnectTimeoutMs) + " ms";
                    break;
                case TConnectEnd::WatchGone:
                    failure.kind = TUpstreamFailure::Kind::ClientLeft;
                    failure.reason = "the client left while the upstream was being reached";
                    break;
            }
        }
    } catch (const ERangeError&) {
        failure.reason = "port " + std::to_string(data.UpstreamPort) + " is outside 1-65535";
    } catch (const std::exception& e) {
        failure.reason = LogReason(e);
    }
    failure.host = data.UpstreamHost;
    failure.port = data.UpstreamPort;
    failure.tag = data.UpstreamTag;
    if (OnUpstreamFailed) {
        try {
            OnUpstreamFailed(&client, failure);
        } catch (...) {
            // the client is closed below all the same
        }
    }
    client.Disconnect();
    throw ETcpException(failure.reason);
}

namespace {

// A receive asks for one byte less than the buffer holds, as the blocking reads always have.
constexpr int kRelayChunk = 8192;
// Receives per direction in one step, so that a busy direction leaves the other its turn.
constexpr int kReceivesPerStep = 32;
// Bytes gathered in a direction's pipe before they are sent on.
constexpr int kPipeFill = 32 * 1024;
// Steps in a row without a poll after which quiet sides are asked again whether they woke.
constexpr int kStepsBetweenChecks = 4;

// Raises the socket error behind the last failed call.
[[noreturn]] void RaiseLastError() {
    RaiseSocketError(SocketLayer().SaveErrno());
}

}  // namespace

TRelayDirection::~TRelayDirection() {
    std::free(buffer);
    if (pipeRead != -1) {
        ::close(pipeRead);
        ::close(pipeWrite);
    }
}

void TRelayDirection::ReleaseIdle() {
    if (start == end) {
        std::free(buffer);
        buffer = nullptr;
        start = end = 0;
    }
}

bool TRelayDirection::SendFailed() {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN) {
        RaiseLastError();
    }
    writable = false;
    return false;
}

bool TRelayDirection::Received(ssize_t n) {
    if (n < 0) {
        if (errno == EINTR) {
            return true;
        }
        if (errno != EAGAIN) {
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

bool TRelayDirection::CopyStep(int from, int to, bool& moved) {
    if (start < end) {
        const ssize_t n = ::send(to, buffer + start, end - start, MSG_NOSIGNAL);
        if (n < 0) {
            return SendFailed();
        }
        start += static_cast<int>(n);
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
    const ssize_t n = ::recv(from, buffer, kRelayChunk - 1, 0);
    if (n >= 0) {
        moved = true;  // bytes, or the end of the stream
    }
    if (n > 0) {
        start = 0;
        end = static_cast<int>(n);
        // A full receive means a bulk flow: the following ones cross a pipe without a copy.
        if (n == kRelayChunk - 1 && pipeRead == -1) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
                pipeRead = ends[0];
                pipeWrite = ends[1];
            }
        }
    }
    return Received(n);
}

bool TRelayDirection::SpliceStep(int from, int to, bool& moved) {
    constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    // Fill the pipe with receives of one chunk each while the source has more, then send.
    if (inPipe + kRelayChunk - 1 <= kPipeFill && readable && !sourceEnded) {
        const ssize_t n = ::splice(from, nullptr, pipeWrite, nullptr, kRelayChunk - 1, kFlags);
        if (n >= 0) {
            inPipe += static_cast<int>(n);
            moved = true;
        }
        if (Received(n) && inPipe + kRelayChunk - 1 <= kPipeFill) {
            return true;
        }
    }
    if (inPipe == 0) {
        return false;
    }
    if (!writable) {
        return false;
    }
    const ssize_t n = ::splice(pipeRead, nullptr, to, nullptr, inPipe, kFlags);
    if (n < 0) {
        return SendFailed();
    }
    inPipe -= static_cast<int>(n);
    moved = true;
    writable = inPipe == 0;
    return true;
}

bool TRelayDirection::Pump(int from, int to) {
    bool moved = false;
    for (int steps = kReceivesPerStep; steps > 0; --steps) {
        if (start < end || pipeRead == -1) {
            if (start == end && (sourceEnded || !readable)) {
                break;
            }
            if (start < end && !writable) {
                break;
            }
            if (!CopyStep(from, to, moved)) {
                break;
            }
        } else {
            if (inPipe == 0 && (sourceEnded || !readable)) {
                break;
            }
            if (!SpliceStep(from, to, moved)) {
                break;
            }
        }
    }
    return moved;
}

namespace {

// What one poll over both sockets reported.
struct TWaitResult {
    bool reported = false;        // anything at all, before the time ran out
    bool clientFailed = false;    // the client's socket was reset or holds an error
    bool upstreamFailed = false;  // the same for the upstream's socket
};

// Asks both sockets at once what each direction waits for; timeoutMs 0 only looks, -1 waits
// without limit.
TWaitResult WaitBoth(TRelayDirection& up, TRelayDirection& down, int client, int upstream,
                     int timeoutMs) {
    pollfd fds[2] = {{client, 0, 0}, {upstream, 0, 0}};
    if (up.Pending()) {
        fds[1].events |= POLLOUT;
    } else if (!up.sourceEnded) {
        fds[0].events |= POLLIN;
    }
    if (down.Pending()) {
        fds[0].events |= POLLOUT;
    } else if (!down.sourceEnded) {
        fds[1].events |= POLLIN;
    }
    int rc;
    do {
        rc = ::poll(fds, 2, timeoutMs);
    } while (rc == -1 && errno == EINTR);
    TWaitResult result;
    if (rc <= 0) {
        result.reported = rc != 0;
        return result;
    }
    result.reported = true;
    // A hang-up or an error shows in the next receive or send.
    const short failed = POLLHUP | POLLERR | POLLNVAL;
    up.readable = up.readable || (fds[0].revents & (POLLIN | failed)) != 0;
    up.writable = up.writable || (fds[1].revents & (POLLOUT | failed)) != 0;
    down.readable = down.readable || (fds[1].revents & (POLLIN | failed)) != 0;
    down.writable = down.writable || (fds[0].revents & (POLLOUT | failed)) != 0;
    result.clientFailed = (fds[0].revents & failed) != 0;
    result.upstreamFailed = (fds[1].revents & failed) != 0;
    return result;
}

// Ends the writing to a socket whose peer's other direction has ended; false when the socket
// has failed meanwhile.
bool ShutWriting(int fd) {
    return ::shutdown(fd, SHUT_WR) == 0;
}

}  // namespace

bool TTcpMappedPort::ServeStep(TTcpServerThread* thread) {
    TTcpServer& client = *thread->Connection;
    auto& data = static_cast<TTcpMappedPortData&>(*thread->Data);
    TTcpClient& upstream = data.Upstream;
    // A client closed before its first step (refused when accepted) has nothing to relay.
    if (!client.IsConnected() || !upstream.IsConnected()) {
        client.Disconnect();
        return true;
    }
    const int clientFd = client.SocketHandle();
    const int upstreamFd = upstream.SocketHandle();
    TRelayDirection& up = data.ToUpstream;
    TRelayDirection& down = data.ToClient;
    bool moved;
    try {
        const int received = up.end;
        moved = up.Pump(clientFd, upstreamFd);
        if (moved && up.end != received) {
            client.SetLastActivity(TTcpServer::Clock::now());
        }
        moved = down.Pump(upstreamFd, clientFd) || moved;
    } catch (...) {
        upstream.Disconnect();
        client.Disconnect();
        throw;
    }
    // A side's end of stream goes on to the other side once what it sent has gone out; the
    // other direction flows on until its own end.
    const bool wasHalfOpen = data.upstreamShut || data.clientShut;
    bool failed = false;
    if (up.sourceEnded && !up.Pending() && !data.upstreamShut) {
        data.upstreamShut = true;
        failed = !ShutWriting(upstreamFd);
    }
    if (down.sourceEnded && !down.Pending() && !data.clientShut) {
        data.clientShut = true;
        failed = !ShutWriting(clientFd) || failed;
    }
    if (failed || (data.upstreamShut && data.clientShut)) {
        upstream.Disconnect();
        client.Disconnect();
        return true;
    }
    const bool halfOpen = data.upstreamShut || data.clientShut;
    if (halfOpen && (moved || !wasHalfOpen)) {
        data.lastMove = std::chrono::steady_clock::now();
    }
    if (!moved) {
        // Nothing can move without waiting: idle relays hold no buffer while they wait.
        up.ReleaseIdle();
        down.ReleaseIdle();
        data.stepsSincePoll = 0;
        int timeoutMs = -1;
        if (halfOpen) {
            const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - data.lastMove);
            timeoutMs = std::max<int>(0, HalfOpenIdleMs - static_cast<int>(silent.count()));
        }
        const TWaitResult wait = WaitBoth(up, down, clientFd, upstreamFd, timeoutMs);
        // Half-open, a side whose stream has ended is read no more, so its reset would never
        // show: it ends the relay here. So does a remaining direction silent for the bound.
        if (halfOpen && (!wait.reported || (up.sourceEnded && wait.clientFailed) ||
                         (down.sourceEnded && wait.upstreamFailed))) {
            upstream.Disconnect();
            client.Disconnect();
        }
    } else if (++data.stepsSincePoll >= kStepsBetweenChecks) {
        // One busy direction never waits, so the quiet one is looked at now and then.
        data.stepsSincePoll = 0;
        if (!up.readable || !up.writable || !down.readable || !down.writable) {
            WaitBoth(up, down, clientFd, upstreamFd, 0);
        }
    }
    return true;
}

}  // namespace courlane
