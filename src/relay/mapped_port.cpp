#include "mapped_port.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>

#include <sys/socket.h>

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

// One line for a failed socket call: its text with the line break made a comma.
std::string OneLine(const std::exception& e) {
    std::string text = e.what();
    const size_t cut = text.find("\r\n");
    if (cut != std::string::npos) {
        text.replace(cut, 2, cut + 2 < text.size() ? ", " : "");
    }
    return text;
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
        failure.reason = OneLine(e);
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
// Steps in a row without a poll after which quiet sides are asked again whether they woke.
constexpr int kStepsBetweenChecks = 4;

// Raises the socket error behind the last failed call.
[[noreturn]] void RaiseLastError() {
    RaiseSocketError(SocketLayer().SaveErrno());
}

}  // namespace

TRelayDirection::~TRelayDirection() {
    std::free(buffer);
}

void TRelayDirection::ReleaseIdle() {
    if (!Pending()) {
        std::free(buffer);
        buffer = nullptr;
        start = end = 0;
    }
}

bool TRelayDirection::Pump(int from, int to) {
    bool moved = false;
    int receives = kReceivesPerStep;
    for (;;) {
        if (Pending()) {
            if (!writable) {
                return moved;
            }
            const ssize_t n = ::send(to, buffer + start, end - start, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    RaiseLastError();
                }
                writable = false;
                return moved;
            }
            start += static_cast<int>(n);
            moved = true;
            if (Pending()) {
                writable = false;  // the peer took what fitted
                return moved;
            }
        }
        if (sourceEnded || !readable || receives-- == 0) {
            return moved;
        }
        if (buffer == nullptr) {
            buffer = static_cast<char*>(std::malloc(kRelayChunk));
            if (buffer == nullptr) {
                throw std::bad_alloc();
            }
        }
        const ssize_t n = ::recv(from, buffer, kRelayChunk - 1, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                RaiseLastError();
            }
            readable = false;
            return moved;
        }
        moved = true;
        if (n == 0) {
            sourceEnded = true;
            return moved;
        }
        start = 0;
        end = static_cast<int>(n);
        // A short receive emptied the socket's queue: ask poll before receiving again.
        readable = n == kRelayChunk - 1;
    }
}

namespace {

// Asks both sockets at once what each direction waits for; timeoutMs 0 only looks.
void WaitBoth(TRelayDirection& up, TRelayDirection& down, int client, int upstream, int timeoutMs) {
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
    if (rc <= 0) {
        return;
    }
    // A hang-up or an error shows in the next receive or send.
    const short failed = POLLHUP | POLLERR | POLLNVAL;
    up.readable = up.readable || (fds[0].revents & (POLLIN | failed)) != 0;
    up.writable = up.writable || (fds[1].revents & (POLLOUT | failed)) != 0;
    down.readable = down.readable || (fds[1].revents & (POLLIN | failed)) != 0;
    down.writable = down.writable || (fds[0].revents & (POLLOUT | failed)) != 0;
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
    // Either side's close ends the relay once what it sent before has gone out.
    if ((up.sourceEnded && !up.Pending()) || (down.sourceEnded && !down.Pending())) {
        upstream.Disconnect();
        client.Disconnect();
        return true;
    }
    if (!moved) {
        // Nothing can move without waiting: idle relays hold no buffer while they wait.
        up.ReleaseIdle();
        down.ReleaseIdle();
        data.stepsSincePoll = 0;
        WaitBoth(up, down, clientFd, upstreamFd, -1);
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
