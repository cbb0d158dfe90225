#include "mail_resolver.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "dns_codec.h"
#include "random_sys.h"

namespace courlane {

namespace {

constexpr size_t kReplyRoom = 8192;

// A socket closed when the query ends, whatever the path.
class TSocket {
public:
    explicit TSocket(int type) : fd_(SocketOpen(type | kSocketNonBlock)) {}
    ~TSocket() {
        if (fd_ != kInvalidSocket)
            SocketClose(fd_);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    TSocketHandle Fd() const { return fd_; }

private:
    TSocketHandle fd_;  // the socket, or kInvalidSocket
};

using TDeadline = std::chrono::steady_clock::time_point;

// A fresh 16-bit query id from the system's random source.
bool RandomId(uint16_t& id) {
    return SystemRandom(&id, sizeof id);
}

// The server's IPv4 address and port, the first that the resolver gives.
bool ServerAddress(const TDnsServer& server, sockaddr_in& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(server.host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        return false;
    }
    std::memcpy(&out, list->ai_addr, sizeof out);
    freeaddrinfo(list);
    out.sin_port = htons(server.port);
    return true;
}

// True when the wake-up descriptor is readable now; the wake-up is then taken (emptied), and
// whoever woke the query keeps its own record of why.
bool Woken(TSocketHandle wakeFd) {
    if (wakeFd == kInvalidSocket)
        return false;
    pollfd p{wakeFd, POLLIN, 0};
    if (SocketPoll(&p, 1, 0) <= 0)
        return false;
    WakeDrain(wakeFd);
    return true;
}

// Waits up to the deadline for events on the socket; false when the time runs out, the
// socket fails, or the wake-up descriptor becomes readable first.
bool WaitFor(TSocketHandle fd, short events, TSocketHandle wakeFd, TDeadline deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int r =
            SocketPoll(p, wakeFd != kInvalidSocket ? 2 : 1, static_cast<int>(left.count()));
        if (r > 0 && p[1].revents != 0) {
            WakeDrain(wakeFd);
            return false;
        }
        if (r > 0)
            return (p[0].revents & events) != 0;
        if (r == 0 || SocketLastError() != kSockInterrupted)
            return false;
    }
}

// Sends or receives all n bytes on a non-blocking stream before the deadline.
bool Transfer(TSocketHandle fd, bool sending, uint8_t* data, size_t n, TSocketHandle wakeFd,
              TDeadline deadline) {
    size_t done = 0;
    while (done < n) {
        char* at = reinterpret_cast<char*>(data + done);
        const ssize_t k =
            sending ? send(fd, at, n - done, MSG_NOSIGNAL) : recv(fd, at, n - done, 0);
        if (k > 0) {
            done += static_cast<size_t>(k);
            continue;
        }
        if (k == 0 ||
            (SocketLastError() != kSockWouldBlock && SocketLastError() != kSockInterrupted))
            return false;  // the peer closed early, or the stream failed
        if (!WaitFor(fd, sending ? POLLOUT : POLLIN, wakeFd, deadline))
            return false;
    }
    return true;
}

// Asks the query again over TCP, each message after its two-byte length; the reply must
// be complete.
bool AskOverTcp(const sockaddr_in& to, const std::vector<uint8_t>& query, TSocketHandle wakeFd,
                TDeadline deadline, std::vector<TDnsRecord>& answers) {
    TSocket sock(SOCK_STREAM);
    if (sock.Fd() == kInvalidSocket)
        return false;
    if (connect(sock.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        const int pending = SocketLastError();  // Windows says "would block" for a connect
        if ((pending != kSockInProgress && pending != kSockWouldBlock) ||
            !WaitFor(sock.Fd(), POLLOUT, wakeFd, deadline))
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(sock.Fd(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
                0 ||
            error != 0)
            return false;
    }
    std::vector<uint8_t> framed{static_cast<uint8_t>(query.size() >> 8),
                                static_cast<uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    uint8_t prefix[2];
    if (!Transfer(sock.Fd(), true, framed.data(), framed.size(), wakeFd, deadline) ||
        !Transfer(sock.Fd(), false, prefix, sizeof prefix, wakeFd, deadline)) {
        return false;
    }
    std::vector<uint8_t> reply(static_cast<size_t>(prefix[0] << 8 | prefix[1]));
    return Transfer(sock.Fd(), false, reply.data(), reply.size(), wakeFd, deadline) &&
           DecodeDnsReply(reply.data(), reply.size(), query, answers) == TDnsReplyKind::Complete;
}

// True for a datagram from the address and port the query went to.
bool FromServer(const sockaddr_in& from, socklen_t fromLen, const sockaddr_in& to) {
    return fromLen >= static_cast<socklen_t>(sizeof from) && from.sin_family == AF_INET &&
           from.sin_addr.s_addr == to.sin_addr.s_addr && from.sin_port == to.sin_port;
}

}  // namespace

std::string MailResolver(const std::string& domain, const TDnsServer& server, int waitMs,
                         TSocketHandle wakeFd) {
    if (domain.empty() || Woken(wakeFd) || !SocketStartup())
        return {};
    uint16_t id = 0;
    std::vector<uint8_t> query;
    if (!RandomId(id) || !BuildMxQuery(id, domain, query))
        return {};
    sockaddr_in to{};
    if (!ServerAddress(server, to))
        return {};
    TSocket sock(SOCK_DGRAM);
    if (sock.Fd() == kInvalidSocket)
        return {};
    const TDeadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const ssize_t sent =
        sendto(sock.Fd(), reinterpret_cast<const char*>(query.data()), query.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(query.size()))
        return {};

    // Datagrams that are not the reply (another sender, id or question) are passed over:
    // only the reply, or the deadline, ends the wait.
    std::vector<uint8_t> reply(kReplyRoom);
    std::vector<TDnsRecord> answers;
    for (;;) {
        // Checked here too: a flood of foreign datagrams never waits in poll, and must
        // neither outlast the deadline nor hold up the end of the program.
        if (Woken(wakeFd) || std::chrono::steady_clock::now() >= deadline)
            return {};
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = recvfrom(sock.Fd(), reinterpret_cast<char*>(reply.data()), reply.size(),
                                     0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) {
            if (SocketLastError() != kSockWouldBlock && SocketLastError() != kSockInterrupted)
                return {};
            if (!WaitFor(sock.Fd(), POLLIN, wakeFd, deadline))
                return {};
            continue;
        }
        if (!FromServer(from, fromLen, to))
            continue;
        switch (DecodeDnsReply(reply.data(), static_cast<size_t>(got), query, answers)) {
            case TDnsReplyKind::Foreign:
                continue;
            case TDnsReplyKind::Failed:
                return {};
            case TDnsReplyKind::Truncated:
                if (!AskOverTcp(to, query, wakeFd, deadline, answers))
                    return {};
                return BestMxExchange(answers);
            case TDnsReplyKind::Complete:
                return BestMxExchange(answers);
        }
    }
}

}  // namespace courlane
