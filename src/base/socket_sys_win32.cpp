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

TSocketHandle SocketOpen(int type) {
    const bool nonBlocking = (type & kSocketNonBlock) != 0;
    return Prepare(::socket(AF_INET, type & ~kSocketNonBlock, 0), nonBlocking);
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

namespace {

// A non-blocking UDP socket bound to an ephemeral port of 127.0.0.1, its address in bound.
TSocketHandle LoopbackDatagramSocket(sockaddr_in& bound) {
    const TSocketHandle handle = SocketOpen(SOCK_DGRAM | kSocketNonBlock);
    if (handle == INVALID_SOCKET)
        return handle;
    bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    if (::bind(handle, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        closesocket(handle);
        return INVALID_SOCKET;
    }
    return handle;
}

}  // namespace

bool WakeChannelOpen(TSocketHandle ends[2]) {
    // Two UDP sockets on loopback, connected to each other: a datagram to the reading end makes
    // it readable, which WSAPoll sees beside the sockets it waits on (a pipe cannot be waited on
    // there). Connected, the reading end takes datagrams from its peer alone; what another
    // process sent before the connect is emptied out.
    sockaddr_in addresses[2];
    ends[0] = LoopbackDatagramSocket(addresses[0]);
    ends[1] = LoopbackDatagramSocket(addresses[1]);
    if (ends[0] != INVALID_SOCKET && ends[1] != INVALID_SOCKET &&
        ::connect(ends[0], reinterpret_cast<sockaddr*>(&addresses[1]), sizeof addresses[1]) == 0 &&
        ::connect(ends[1], reinterpret_cast<sockaddr*>(&addresses[0]), sizeof addresses[0]) == 0) {
        WakeDrain(ends[0]);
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

void WakeDrain(TSocketHandle readEnd) {
    char bytes[64];
    for (int i = 0; i < 1024 && ::recv(readEnd, bytes, sizeof bytes, 0) != SOCKET_ERROR; ++i) {
    }
}

void WakeSignal(TSocketHandle writeEnd) {
    const char byte = 1;
    ::send(writeEnd, &byte, 1, 0);
}

}  // namespace courlane
