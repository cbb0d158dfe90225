#include "socket_sys.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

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

namespace {

// Who waits on which socket, and which sockets were woken: a wake-up leaves the socket open (its
// owner closes it once no thread uses it), and WSAPoll does not return for a shutdown, so each
// waiting thread also watches a wake-up channel of its own, which SocketWakeUsers signals.
struct TWaitRegistry {
    std::mutex lock;
    std::set<TSocketHandle> woken;                        // woken and not closed yet
    std::multimap<TSocketHandle, TSocketHandle> waiting;  // a socket, a waiter's channel
};

TWaitRegistry& Registry() {
    static TWaitRegistry* registry = new TWaitRegistry;  // threads may wait until the end
    return *registry;
}

// The calling thread's wake-up channel, made at its first wait.
struct TThreadWake {
    TSocketHandle ends[2] = {INVALID_SOCKET, INVALID_SOCKET};
    bool open = false;
    TThreadWake() : open(WakeChannelOpen(ends)) {}
    ~TThreadWake() {
        for (const TSocketHandle end : ends) {
            if (end != INVALID_SOCKET)
                closesocket(end);
        }
    }
};

TThreadWake& ThisThreadWake() {
    thread_local TThreadWake wake;
    return wake;
}

// Marks the woken sockets among fds as hung up; gives how many entries report something.
int ReportWoken(TWaitRegistry& registry, pollfd* fds, unsigned n) {
    int reported = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (registry.woken.count(fds[i].fd) != 0)
            fds[i].revents |= POLLHUP;
        reported += fds[i].revents != 0;
    }
    return reported;
}

}  // namespace

int SocketClose(TSocketHandle handle) {
    {
        // Its number may serve a new socket from now on, which no wake-up has reached.
        TWaitRegistry& registry = Registry();
        std::lock_guard guard(registry.lock);
        registry.woken.erase(handle);
    }
    return closesocket(handle) == 0 ? 0 : -1;
}

int SocketShutdown(TSocketHandle handle, int how) {
    return ::shutdown(handle, how) == 0 ? 0 : -1;
}

namespace {

// True when the socket listens.
bool IsListening(TSocketHandle handle) {
    BOOL listening = FALSE;
    int length = sizeof listening;
    return getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening),
                      &length) == 0 &&
           listening;
}

// Wakes a blocked accept on the listening socket with a connection of our own over loopback
// (a shutdown does not wake it, and a close would free its number while it is still in use).
void ConnectToListener(TSocketHandle listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    if (address.sin_addr.s_addr == htonl(INADDR_ANY))
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const TSocketHandle waker = SocketOpen(SOCK_STREAM | kSocketNonBlock);
    if (waker == INVALID_SOCKET)
        return;
    if (::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        WSAGetLastError() == WSAEWOULDBLOCK) {
        // Until the connection is in the listener's queue, or a second at most.
        pollfd p{waker, POLLOUT, 0};
        WSAPoll(&p, 1, 1000);
    }
    closesocket(waker);
}

}  // namespace

void SocketWakeUsers(TSocketHandle handle) {
    {
        // Every wait on the socket returns, and every later one at once, until it is closed.
        TWaitRegistry& registry = Registry();
        std::lock_guard guard(registry.lock);
        registry.woken.insert(handle);
        auto [first, last] = registry.waiting.equal_range(handle);
        for (auto it = first; it != last; ++it)
            WakeSignal(it->second);
    }
    // The shutdown ends the connection in order for its peer; a connect under way looks at its
    // owner's wake-up flag as it waits (tcp_win32.cpp).
    if (IsListening(handle))
        ConnectToListener(handle);
    else
        ::shutdown(handle, SD_BOTH);
}

int SocketPoll(pollfd* fds, unsigned n, int timeoutMs) {
    constexpr unsigned kMost = 8;  // the callers wait on one to three sockets
    TThreadWake& wake = ThisThreadWake();
    TWaitRegistry& registry = Registry();
    // A look that does not wait needs no wake-up: a busy relay makes one every few steps.
    const bool wakeable = wake.open && timeoutMs != 0;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
    for (;;) {
        pollfd asked[kMost + 1];
        unsigned from[kMost];
        unsigned count = 0;
        for (unsigned i = 0; i < n; ++i) {
            fds[i].revents = 0;
            if (fds[i].events != 0 && count < kMost) {
                asked[count] = fds[i];
                from[count++] = i;
            }
        }
        {
            std::lock_guard guard(registry.lock);
            if (const int reported = ReportWoken(registry, fds, n); reported > 0)
                return reported;
            for (unsigned i = 0; wakeable && i < n; ++i)
                registry.waiting.emplace(fds[i].fd, wake.ends[1]);
        }
        unsigned total = count;
        if (wakeable)
            asked[total++] = {wake.ends[0], POLLIN, 0};
        int left = timeoutMs;
        if (timeoutMs > 0) {
            const ULONGLONG now = GetTickCount64();
            left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        int rc = 0;
        if (total == 0) {
            // Nothing to wait for: the time passes (a wait without limit would never end).
            Sleep(left < 0 ? INFINITE : static_cast<DWORD>(left));
        } else {
            rc = WSAPoll(asked, total, left);
        }
        const int error = WSAGetLastError();
        const bool signalled = wakeable && rc > 0 && asked[count].revents != 0;
        int reported = 0;
        {
            std::lock_guard guard(registry.lock);
            for (unsigned i = 0; wakeable && i < n; ++i) {
                auto [first, last] = registry.waiting.equal_range(fds[i].fd);
                for (auto it = first; it != last; ++it) {
                    if (it->second == wake.ends[1]) {
                        registry.waiting.erase(it);
                        break;
                    }
                }
            }
            for (unsigned k = 0; rc > 0 && k < count; ++k)
                fds[from[k]].revents = asked[k].revents;
            reported = ReportWoken(registry, fds, n);
        }
        if (signalled)
            WakeDrain(wake.ends[0]);
        if (rc < 0) {
            WSASetLastError(error);
            return rc;
        }
        // A wake-up meant for a wait of this thread that has ended already: wait on.
        if (reported > 0 || !signalled || (timeoutMs >= 0 && GetTickCount64() >= deadline))
            return reported;
    }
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
