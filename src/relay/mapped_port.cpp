#include "mapped_port.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mapped_port_sys.h"
#include "text_util.h"
#include "wait_limit.h"

namespace courlane {

namespace {

// Raises the socket error behind the last failed call.
[[noreturn]] void RaiseLastError() {
    RaiseSocketError(SocketLayer().SaveErrno());
}

// After a failed receive or send: true when it was interrupted and may be tried again, false
// when it would have to wait; any other failure raises.
bool RetryAfterFailure() {
    const int error = SocketLastError();
    if (error == kSockInterrupted) {
        return true;
    }
    if (error != kSockWouldBlock) {
        RaiseLastError();
    }
    return false;
}

// Each address tried that did not serve and why, "A (why); B (why)".
std::string AttemptsText(const std::vector<TConnectAttempt>& attempts) {
    std::string text;
    for (const TConnectAttempt& attempt : attempts) {
        if (!attempt.outcome.empty())
            text += (text.empty() ? "" : "; ") + PeerAddressText(attempt.peer) + " (" +
                    attempt.outcome + ")";
    }
    return text;
}

// The address that answered: the attempt without an outcome.
std::string AnsweredAddress(const std::vector<TConnectAttempt>& attempts) {
    for (const TConnectAttempt& attempt : attempts) {
        if (attempt.outcome.empty())
            return PeerAddressText(attempt.peer);
    }
    return "?";
}

// Folds a socket error of a server or address that failed into shared: the one number they all
// gave, or 0 once two differ (-1 while none has given one).
void FoldError(int error, int& shared) {
    if (error != 0)
        shared = shared == -1 || shared == error ? error : 0;
}

// The servers' notes as one line.
std::string JoinNotes(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& note : notes) {
        text += (text.empty() ? "" : "; then ") + note;
    }
    return text;
}

}  // namespace

bool IsLocalAddress(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    return host == INADDR_ANY || (host >> 24) == 127 || IsInterfaceAddress(address);
}

TRelayDirection::~TRelayDirection() {
    std::free(buffer);
    ClosePipe();
}

bool TRelayDirection::SendFailed() {
    if (RetryAfterFailure()) {
        return true;
    }
    writable = false;
    return false;
}

bool TRelayDirection::Received(ssize_t n) {
    if (n < 0) {
        if (RetryAfterFailure()) {
            return true;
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
            OpenPipe();
        }
    }
    return Received(n);
}

bool TRelayDirection::Pump(TSocketHandle from, TSocketHandle to) {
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

TWaitResult TakeWaitReport(TRelayDirection& up, TRelayDirection& down, const pollfd (&fds)[2],
                           short ended, short failed) {
    TWaitResult result;
    result.reported = true;
    up.readable = up.readable || (fds[0].revents & (POLLIN | ended | failed)) != 0;
    up.writable = up.writable || (fds[1].revents & (POLLOUT | failed)) != 0;
    down.readable = down.readable || (fds[1].revents & (POLLIN | ended | failed)) != 0;
    down.writable = down.writable || (fds[0].revents & (POLLOUT | failed)) != 0;
    result.clientFailed = (fds[0].revents & failed) != 0;
    result.upstreamFailed = (fds[1].revents & failed) != 0;
    return result;
}

void TRelayDirection::ReleaseIdle() {
    if (start == end) {
        std::free(buffer);
        buffer = nullptr;
        start = end = 0;
    }
}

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

bool LeadsToEndpoint(const TPeerAddress& target, const sockaddr_in& endpoint) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    if (target.Family() == AF_INET) {
        std::memcpy(&v4, &target.storage, sizeof v4);
        return LeadsToEndpoint(v4, endpoint);
    }
    if (target.Family() != AF_INET6) {
        return false;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(target.storage);
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.sin6_addr.s6_addr, kMappedPrefix, sizeof kMappedPrefix) != 0) {
        return false;  // the listener is IPv4 alone
    }
    v4.sin_port = v6.sin6_port;
    std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
    return LeadsToEndpoint(v4, endpoint);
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
    data->UpstreamFallbacks = MappedFallbacks;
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
    data.Upstream.Port = data.UpstreamPort;
    std::vector<std::string> hosts{data.UpstreamHost};
    hosts.insert(hosts.end(), data.UpstreamFallbacks.begin(), data.UpstreamFallbacks.end());
    const TWaitLimit limit(ConnectTimeoutMs);
    TUpstreamFailure failure;
    std::vector<std::string> notes;  // what each server tried did, for the log
    std::string looped;              // an address that would have led back to this relay
    bool timedOut = false;
    int sharedError = -1;  // the socket error every failed address gave, 0 when they differ
    std::vector<TConnectAttempt> attempts;
    try {
        for (size_t h = 0; h < hosts.size(); ++h) {
            data.Upstream.Host = hosts[h];
            const std::string name = hosts[h] + ":" + std::to_string(data.UpstreamPort);
            std::vector<TPeerAddress> addresses;
            try {
                addresses = data.Upstream.ResolveAddresses();
            } catch (const ERangeError&) {
                throw;
            } catch (const std::exception& e) {
                if (const auto* socketError = dynamic_cast<const ETcpSocketError*>(&e))
                    FoldError(socketError->LastError, sharedError);
                notes.push_back(hosts.size() == 1 ? LogReason(e) : name + ": " + LogReason(e));
                continue;
            }
            // No address that leads back to this relay is ever tried.
            const auto loops = [&](const TPeerAddress& a) {
                if (!LeadsToEndpoint(a, ListenEndpoint()))
                    return false;
                looped = PeerAddressText(a);
                const std::string why =
                    "the upstream " + looped + " is this relay's own listening endpoint";
                notes.push_back(hosts.size() == 1 ? why : name + ": " + why);
                return true;
            };
            addresses.erase(std::remove_if(addresses.begin(), addresses.end(), loops),
                            addresses.end());
            if (addresses.empty())
                continue;
            // Each server left gets an equal share of the time that is left.
            const int left = limit.LeftMs();  // -1: no limit at all
            const int share = left < 0 || h + 1 == hosts.size()
                                  ? left
                                  : left / static_cast<int>(hosts.size() - h);
            const TConnectEnd end =
                data.Upstream.ConnectToFirst(addresses, share, client.SocketHandle(), attempts);
            if (end == TConnectEnd::Connected) {
                // A byte-for-byte relay must not hold back the last small segment of a reply.
                data.Upstream.SetNoDelay();
                client.SetNoDelay();
                // Said when another server or address than the first served, and when the
                // first serves again after that: one flag's look costs the usual path nothing.
                const bool fellBack = h > 0 || !attempts.front().outcome.empty();
                if ((fellBack || servedByOther_.load(std::memory_order_relaxed)) &&
                    OnUpstreamServed) {
                    servedByOther_.store(fellBack, std::memory_order_relaxed);
                    std::string tried;
                    if (fellBack) {
                        tried = JoinNotes(notes);
                        const std::string own = AttemptsText(attempts);
                        if (!own.empty())
                            tried += (tried.empty() ? "" : "; then ") + own;
                    }
                    try {
                        OnUpstreamServed(
                            &client, {hosts[h], data.UpstreamPort, AnsweredAddress(attempts), tried,
                                      data.UpstreamTag});
                    } catch (...) {
                        // what the hook would have said is lost; the relay goes on
                    }
                }
                return;
            }
            if (end == TConnectEnd::WatchGone) {
                failure.kind = TUpstreamFailure::Kind::ClientLeft;
                failure.reason = "the client left while the upstream was being reached";
                notes.clear();
                break;
            }
            for (const TConnectAttempt& attempt : attempts)
                FoldError(attempt.error, sharedError);
            std::string what;
            if (end == TConnectEnd::TimedOut) {
                timedOut = true;
                what = "no answer within " + std::to_string(share) + " ms";
                if (attempts.size() > 1)
                    what += ": " + AttemptsText(attempts);
            } else {
                what = hosts.size() == 1 && attempts.size() == 1 ? attempts.front().outcome
                                                                 : AttemptsText(attempts);
            }
            notes.push_back(hosts.size() == 1 ? what : name + ": " + what);
        }
        if (failure.kind != TUpstreamFailure::Kind::ClientLeft) {
            if (!looped.empty()) {
                // Nothing served, and this relay was among the candidates: said as the loop.
                failure.kind = TUpstreamFailure::Kind::SelfLoop;
                failure.reason = JoinNotes(notes);
            } else if (timedOut && hosts.size() == 1 && attempts.size() == 1) {
                failure.kind = TUpstreamFailure::Kind::TimedOut;
                failure.reason = "no answer from the upstream within " +
                                 std::to_string(ConnectTimeoutMs) + " ms";
            } else {
                failure.kind = timedOut ? TUpstreamFailure::Kind::TimedOut
                                        : TUpstreamFailure::Kind::ConnectFailed;
                failure.reason = JoinNotes(notes);
                failure.error = sharedError > 0 ? sharedError : 0;
            }
        }
    } catch (const ERangeError&) {
        failure.reason = "port " + std::to_string(data.UpstreamPort) + " is outside 1-" +
                         std::to_string(kMaxPort);
    } catch (const ETcpSocketError& e) {
        failure.error = e.LastError;
        failure.reason = LogReason(e);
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

// Steps in a row without a poll after which quiet sides are asked again whether they woke.
constexpr int kStepsBetweenChecks = 4;

// Ends the writing to a socket whose peer's other direction has ended; false when the socket
// has failed meanwhile.
bool ShutWriting(TSocketHandle fd) {
    return SocketShutdown(fd, kShutWrite) == 0;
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
    const TSocketHandle clientFd = client.SocketHandle();
    const TSocketHandle upstreamFd = upstream.SocketHandle();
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
