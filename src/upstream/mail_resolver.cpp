#include "mail_resolver.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "dns_codec.h"
#include "random_sys.h"

namespace courlane {

namespace {

constexpr size_t kReplyRoom = 8192;

// A socket closed when the query ends, whatever the path.
class TSocket {
public:
    TSocket(int type, int family) : fd_(SocketOpen(type | kSocketNonBlock, family)) {}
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
// Builds the query to send with the given id; false when it cannot be built.
using TQueryBuilder = std::function<bool(uint16_t id, std::vector<uint8_t>& query)>;

// A fresh 16-bit query id from the system's random source.
bool RandomId(uint16_t& id) {
    return SystemRandom(&id, sizeof id);
}

// A name server's address and port.
struct TServerAddress {
    sockaddr_storage storage{};  // a sockaddr_in or sockaddr_in6
    socklen_t length = 0;        // its size
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int Family() const { return storage.ss_family; }
};

// The server's address and port: the first IPv4 or IPv6 address that the resolver gives.
bool ServerAddress(const TDnsServer& server, TServerAddress& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(server.host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        return false;
    }
    bool found = false;
    for (const addrinfo* p = list; p != nullptr && !found; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage);
            std::memcpy(sin, p->ai_addr, sizeof *sin);
            sin->sin_port = htons(server.port);
            out.length = sizeof *sin;
            found = true;
        } else if (p->ai_family == AF_INET6) {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
            std::memcpy(sin6, p->ai_addr, sizeof *sin6);
            sin6->sin6_port = htons(server.port);
            out.length = sizeof *sin6;
            found = true;
        }
    }
    freeaddrinfo(list);
    return found;
}

// One lookup's wake-up descriptor, and whether a wake-up has ended one of its waits. The
// wake-up is taken (emptied) by the wait it ends, so that it ends one lookup and no other; the
// rest of that lookup, its other name servers included, then gives up at once. Whoever woke it
// keeps its own record of why.
struct TWake {
    TSocketHandle fd = kInvalidSocket;
    bool taken = false;
};

// True when the lookup has been woken, now or before.
bool Woken(TWake& wake) {
    if (wake.taken)
        return true;
    if (wake.fd == kInvalidSocket)
        return false;
    pollfd p{wake.fd, POLLIN, 0};
    if (SocketPoll(&p, 1, 0) <= 0)
        return false;
    WakeDrain(wake.fd);
    wake.taken = true;
    return true;
}

// Waits up to the deadline for events on the socket; false when the time runs out, the
// socket fails, or the wake-up descriptor becomes readable first.
bool WaitFor(TSocketHandle fd, short events, TWake& wake, TDeadline deadline) {
    if (wake.taken)
        return false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p[2] = {{fd, events, 0}, {wake.fd, POLLIN, 0}};
        const int r =
            SocketPoll(p, wake.fd != kInvalidSocket ? 2 : 1, static_cast<int>(left.count()));
        if (r > 0 && p[1].revents != 0) {
            WakeDrain(wake.fd);
            wake.taken = true;
            return false;
        }
        if (r > 0)
            return (p[0].revents & events) != 0;
        if (r == 0 || SocketLastError() != kSockInterrupted)
            return false;
    }
}

// Sends or receives all n bytes on a non-blocking stream before the deadline.
bool Transfer(TSocketHandle fd, bool sending, uint8_t* data, size_t n, TWake& wake,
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
        if (!WaitFor(fd, sending ? POLLOUT : POLLIN, wake, deadline))
            return false;
    }
    return true;
}

// Asks the query again over TCP, each message after its two-byte length; the reply must
// be complete.
bool AskOverTcp(const TServerAddress& to, const std::vector<uint8_t>& query, TWake& wake,
                TDeadline deadline, std::vector<TDnsRecord>& answers) {
    TSocket sock(SOCK_STREAM, to.Family());
    if (sock.Fd() == kInvalidSocket)
        return false;
    if (connect(sock.Fd(), to.Get(), to.length) != 0) {
        const int pending = SocketLastError();  // Windows says "would block" for a connect
        if ((pending != kSockInProgress && pending != kSockWouldBlock) ||
            !WaitFor(sock.Fd(), POLLOUT, wake, deadline))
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
    if (!Transfer(sock.Fd(), true, framed.data(), framed.size(), wake, deadline) ||
        !Transfer(sock.Fd(), false, prefix, sizeof prefix, wake, deadline)) {
        return false;
    }
    std::vector<uint8_t> reply(static_cast<size_t>(prefix[0] << 8 | prefix[1]));
    return Transfer(sock.Fd(), false, reply.data(), reply.size(), wake, deadline) &&
           DecodeDnsReply(reply.data(), reply.size(), query, answers) == TDnsReplyKind::Complete;
}

// True for a datagram from the address and port the query went to.
bool FromServer(const sockaddr_storage& from, socklen_t fromLen, const TServerAddress& to) {
    if (from.ss_family != to.Family() || fromLen < to.length)
        return false;
    if (to.Family() == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        const auto& b = reinterpret_cast<const sockaddr_in&>(to.storage);
        return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(to.storage);
    return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
           a.sin6_port == b.sin6_port;
}

// Asks one server the query (a fresh id each time) before the deadline: true with the answer
// section of a complete reply, over TCP when the datagram came back truncated.
bool AskServer(const TDnsServer& server, const TQueryBuilder& build, TWake& wake,
               TDeadline deadline, std::vector<TDnsRecord>& answers) {
    uint16_t id = 0;
    std::vector<uint8_t> query;
    if (!RandomId(id) || !build(id, query))
        return false;
    TServerAddress to;
    if (!ServerAddress(server, to))
        return false;
    TSocket sock(SOCK_DGRAM, to.Family());
    if (sock.Fd() == kInvalidSocket)
        return false;
    const ssize_t sent = sendto(sock.Fd(), reinterpret_cast<const char*>(query.data()),
                                query.size(), MSG_NOSIGNAL, to.Get(), to.length);
    if (sent != static_cast<ssize_t>(query.size()))
        return false;

    // Datagrams that are not the reply (another sender, id or question) are passed over:
    // only the reply, or the deadline, ends the wait.
    std::vector<uint8_t> reply(kReplyRoom);
    for (;;) {
        // Checked here too: a flood of foreign datagrams never waits in poll, and must
        // neither outlast the deadline nor hold up the end of the program.
        if (Woken(wake) || std::chrono::steady_clock::now() >= deadline)
            return false;
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = recvfrom(sock.Fd(), reinterpret_cast<char*>(reply.data()), reply.size(),
                                     0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) {
            if (SocketLastError() != kSockWouldBlock && SocketLastError() != kSockInterrupted)
                return false;
            if (!WaitFor(sock.Fd(), POLLIN, wake, deadline))
                return false;
            continue;
        }
        if (!FromServer(from, fromLen, to))
            continue;
        switch (DecodeDnsReply(reply.data(), static_cast<size_t>(got), query, answers)) {
            case TDnsReplyKind::Foreign:
                continue;
            case TDnsReplyKind::Failed:
                return false;
            case TDnsReplyKind::Truncated:
                return AskOverTcp(to, query, wake, deadline, answers);
            case TDnsReplyKind::Complete:
                return true;
        }
    }
}

// Asks the servers in turn until one gives a complete reply, each within an equal share of
// what is left of waitMs; false when none did, or once woken.
bool AskServers(const std::vector<TDnsServer>& servers, const TQueryBuilder& build, int waitMs,
                TSocketHandle wakeFd, std::vector<TDnsRecord>& answers) {
    TWake wake{wakeFd};
    if (Woken(wake) || !SocketStartup())
        return false;
    const TDeadline end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (size_t i = 0; i < servers.size(); ++i) {
        if (Woken(wake))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        const TDeadline deadline = now + (end - now) / static_cast<int>(servers.size() - i);
        if (AskServer(servers[i], build, wake, deadline, answers))
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> MailExchangers(const std::string& domain,
                                        const std::vector<TDnsServer>& servers, int waitMs,
                                        TSocketHandle wakeFd) {
    std::vector<TDnsRecord> answers;
    if (domain.empty() ||
        !AskServers(
            servers,
            [&](uint16_t id, std::vector<uint8_t>& q) { return BuildMxQuery(id, domain, q); },
            waitMs, wakeFd, answers))
        return {};
    return MxExchanges(answers);
}

std::string MailResolver(const std::string& domain, const TDnsServer& server, int waitMs,
                         TSocketHandle wakeFd) {
    const std::vector<std::string> names = MailExchangers(domain, {server}, waitMs, wakeFd);
    return names.empty() ? std::string() : names.front();
}

std::string ReverseName(const std::string& address, const std::vector<TDnsServer>& servers,
                        int waitMs, TSocketHandle wakeFd) {
    std::vector<TDnsRecord> answers;
    if (!AskServers(
            servers,
            [&](uint16_t id, std::vector<uint8_t>& q) { return BuildPtrQuery(id, address, q); },
            waitMs, wakeFd, answers))
        return {};
    for (const TDnsRecord& rec : answers) {
        if (rec.type == kDnsTypePtr && !rec.exchange.empty())
            return rec.exchange;
    }
    return {};
}

}  // namespace courlane
