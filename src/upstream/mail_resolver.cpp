#include "mail_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "dns_codec.h"

namespace courlane {

namespace {

constexpr size_t kReplyRoom = 8192;

// Closes the descriptor when the query ends, whatever the path.
class TUdpSocket {
public:
    TUdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~TUdpSocket() {
        if (fd_ >= 0)
            close(fd_);
    }
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;  // the socket, or -1
};

// A fresh 16-bit query id from the system's random source.
bool RandomId(uint16_t& id) {
    for (;;) {
        const ssize_t n = getrandom(&id, sizeof id, 0);
        if (n == static_cast<ssize_t>(sizeof id))
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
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

// True when the wake-up descriptor is readable now.
bool Woken(int wakeFd) {
    if (wakeFd < 0)
        return false;
    pollfd p{wakeFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Waits up to the deadline for the socket to become readable; false when the
// time runs out or the wake-up descriptor becomes readable first.
bool WaitReadable(int fd, int wakeFd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (r > 0)
            return p[1].revents == 0 && (p[0].revents & POLLIN) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

std::string MailResolver(const std::string& domain, const TDnsServer& server, int waitMs,
                         int wakeFd) {
    if (domain.empty() || Woken(wakeFd))
        return {};
    uint16_t id = 0;
    std::vector<uint8_t> query;
    if (!RandomId(id) || !BuildMxQuery(id, domain, query))
        return {};
    sockaddr_in to{};
    if (!ServerAddress(server, to))
        return {};
    TUdpSocket sock;
    if (sock.Fd() < 0)
        return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const ssize_t sent = sendto(sock.Fd(), query.data(), query.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(query.size()))
        return {};
    if (!WaitReadable(sock.Fd(), wakeFd, deadline))
        return {};

    std::vector<uint8_t> reply(kReplyRoom);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t got = recvfrom(sock.Fd(), reply.data(), reply.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0)
        return {};
    if (fromLen < sizeof from || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) {
        return {};
    }
    std::vector<TDnsRecord> answers;
    if (!DecodeDnsReply(reply.data(), static_cast<size_t>(got), id, answers))
        return {};
    return BestMxExchange(answers);
}

}  // namespace courlane
