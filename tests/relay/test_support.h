// Small loopback helpers for the relay tests: raw sockets, a one-shot upstream server.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "socket_sys.h"

namespace courlane::test {

// A raw listening socket on 127.0.0.1 with an ephemeral port.
struct RawListener {
    TSocketHandle fd = kInvalidSocket;
    int port = 0;
    explicit RawListener(int backlog = 16) {
        SocketStartup();
        fd = SocketOpen(SOCK_STREAM);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, backlog);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawListener() { SocketClose(fd); }
    // A blocking accept.
    TSocketHandle Accept() const { return ::accept(fd, nullptr, nullptr); }
};

// A listener that never accepts, with its queue filled: further connects to it hang unanswered.
struct HungListener {
    RawListener listener{0};
    std::vector<TSocketHandle> fillers;
    int port = listener.port;
    HungListener() {
        for (int i = 0; i < 4; ++i) {
            TSocketHandle fd = SocketOpen(SOCK_STREAM | kSocketNonBlock);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(fd);
        }
    }
    ~HungListener() {
        for (TSocketHandle fd : fillers) {
            SocketClose(fd);
        }
    }
};

// Connects a raw client socket to 127.0.0.1:port; kInvalidSocket on failure.
inline TSocketHandle RawConnect(int port) {
    SocketStartup();
    TSocketHandle fd = SocketOpen(SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        SocketClose(fd);
        return kInvalidSocket;
    }
    return fd;
}

// Local port of a bound socket.
inline int LocalPort(TSocketHandle fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Remote port of a connected socket.
inline int PeerPort(TSocketHandle fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Sends everything.
inline void SendAll(TSocketHandle fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        off += static_cast<size_t>(n);
    }
}

// Reads exactly n bytes, or less if the peer closes or 10 s pass without data.
inline std::string RecvN(TSocketHandle fd, size_t n) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (SocketPoll(&p, 1, 10000) <= 0) {
            break;
        }
        ssize_t r = ::recv(fd, buf, static_cast<int>(std::min(sizeof buf, n - out.size())), 0);
        if (r <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Reads until the peer closes (or 10 s pass without data); *closed tells which.
inline std::string RecvToEof(TSocketHandle fd, bool* closed = nullptr) {
    std::string out;
    char buf[65536];
    bool eof = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (SocketPoll(&p, 1, 10000) <= 0) {
            break;
        }
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) {
            eof = true;
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    if (closed != nullptr) {
        *closed = eof;
    }
    return out;
}

// Makes the close of fd a reset (no orderly end of the stream).
inline bool ResetOnClose(TSocketHandle fd) {
    linger reset{1, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                        sizeof reset) == 0;
}

// Ends the writing of fd (the peer reads the end of the stream).
inline void ShutWrite(TSocketHandle fd) {
    SocketShutdown(fd, kShutWrite);
}

#ifdef _WIN32
// A send on fd that waits longer than the limit fails.
inline void SetSendLimit(TSocketHandle fd, int seconds) {
    const DWORD ms = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
#else
// A send on fd that waits longer than the limit fails.
inline void SetSendLimit(TSocketHandle fd, int seconds) {
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
#endif

// Waits up to 10 s for the condition.
inline bool WaitFor(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

}  // namespace courlane::test
