#include "socket_sys.h"

#include <windows.h>

#include <cstring>

#include "system_error_text.h"

namespace courlane {

bool SocketStartup() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

namespace {

// Makes a new socket non-inheritable and, when asked, non-blocking; closes it on failure.
TSocketHandle Prepare(TSocketHandle handle, bool nonBlocking) {
    if (handle == INVALID_SOCKET) {
        return handle;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    if (nonBlocking && !SocketSetNonBlocking(handle, true)) {
        const int error = WSAGetLastError();
        closesocket(handle);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return handle;
}

}  // namespace

TSocketHandle SocketOpen(int type, int family) {
    const bool nonBlocking = (type & kSocketNonBlock) != 0;
    return Prepare(::socket(family, type & ~kSocketNonBlock, 0), nonBlocking);
}

TSocketHandle SocketAccept(TSocketHandle listener, sockaddr_in* peer, socklen_t* length) {
    return Prepare(::accept(listener, reinterpret_cast<sockaddr*>(peer), length), true);
}

int SocketClose(TSocketHandle handle) {
    return closesocket(handle) == 0 ? 0 : -1;
}

int SocketShutdown(TSocketHandle handle, int how) {
    return ::shutdown(handle, how) == 0 ? 0 : -1;
}

bool SocketWakeUsers(TSocketHandle handle) {
    // A shutdown alone wakes neither a blocked accept nor a connect under way; the close does,
    // and the shutdown first ends the connection in order for its peer.
    ::shutdown(handle, SD_BOTH);
    closesocket(handle);
    return true;
}

int SocketPoll(pollfd* fds, unsigned n, int timeoutMs) {
    constexpr unsigned kMost = 8;  // the callers wait on one to three sockets
    pollfd asked[kMost];
    unsigned from[kMost];
    unsigned count = 0;
    for (unsigned i = 0; i < n; ++i) {
        fds[i].revents = 0;
        if (fds[i].events != 0 && count < kMost) {
            asked[count] = fds[i];
            from[count++] = i;
        }
    }
    if (count == 0) {
        // Nothing to wait for: the time passes (a wait without limit would never end).
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    const int rc = WSAPoll(asked, count, timeoutMs);
    for (unsigned k = 0; rc > 0 && k < count; ++k) {
        fds[from[k]].revents = asked[k].revents;
    }
    return rc;
}

bool SocketSetNonBlocking(TSocketHandle handle, bool nonBlocking) {
    u_long on = nonBlocking ? 1 : 0;
    return ioctlsocket(handle, FIONBIO, &on) == 0;
}

void SocketSetNoDelay(TSocketHandle handle) {
    BOOL on = TRUE;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void SocketAllowAddressReuse(TSocketHandle handle) {
    // Windows binds a port in TIME_WAIT without help; SO_REUSEADDR would even let a second
    // listener take a port that one already holds. Exclusive use keeps the port ours alone.
    BOOL on = TRUE;
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

int SocketLastError() {
    return WSAGetLastError();
}

int WinsockErrorFromErrno(int err) {
    return err;
}

int WinsockErrorFromGai(int gaiError, int) {
    // getaddrinfo and getnameinfo give Windows Sockets numbers themselves.
    return gaiError;
}

std::string LookupErrorText(int gaiError, int) {
    return SystemErrorText(gaiError);
}

std::string SystemErrorText(int error) {
    // Windows Sockets numbers are system error codes.
    return OsErrorText(error);
}

int SystemNameInfo(const sockaddr* addr, socklen_t addrLen, char* host, socklen_t hostLen,
                   char* serv, socklen_t servLen, int flags) {
    return ::getnameinfo(addr, addrLen, host, static_cast<DWORD>(hostLen), serv,
                         static_cast<DWORD>(servLen), flags);
}

bool ParseIPv4(const std::string& text, in_addr& address) {
    const unsigned long value = inet_addr(text.c_str());
    if (value == INADDR_NONE && text != "255.255.255.255") {
        return false;
    }
    address.s_addr = value;
    return true;
}

bool ParseIPv6(const std::string& text, in6_addr& address) {
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool WakeChannelOpen(TSocketHandle ends[2]) {
    // Two UDP sockets on loopback: a datagram to the reading end makes it readable, which
    // WSAPoll sees beside the sockets it waits on (a pipe cannot be waited on there).
    ends[0] = SocketOpen(SOCK_DGRAM | kSocketNonBlock);
    ends[1] = SocketOpen(SOCK_DGRAM | kSocketNonBlock);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (ends[0] != INVALID_SOCKET && ends[1] != INVALID_SOCKET &&
        ::bind(ends[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(ends[0], reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::connect(ends[1], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        if (ends[i] != INVALID_SOCKET) {
            closesocket(ends[i]);
            ends[i] = INVALID_SOCKET;
        }
    }
    return false;
}

void WakeSignal(TSocketHandle writeEnd) {
    const char byte = 1;
    ::send(writeEnd, &byte, 1, 0);
}

}  // namespace courlane
