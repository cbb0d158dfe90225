#include "tcp_sys.h"
#include "wait_limit.h"

namespace courlane {

namespace {

// The longest step of a connect's wait before the wake-up flag is looked at again.
constexpr long kWakeLookMs = 50;

// Waits for the connect on fd to finish; 0 when it did, else the Windows Sockets number of its
// failure, or -1 for the time-out and -2 when the watched peer went away. select serves here:
// it reports a failed connect (in the exception set) where WSAPoll may not.
int WaitConnected(TSocketHandle fd, int timeoutMs, TSocketHandle watchFd,
                  const std::atomic<bool>& woken) {
    const TWaitLimit limit(timeoutMs);
    bool watching = watchFd != kInvalidSocket;  // the watched peer's leaving still counts
    for (;;) {
        if (woken) {
            return kSockInterrupted;
        }
        // A wake-up leaves the socket open and select cannot see it: the wait goes in short
        // steps that look at the wake-up flag between them.
        long ms = limit.LeftMs();
        if (ms < 0 || ms > kWakeLookMs)
            ms = kWakeLookMs;
        timeval left{ms / 1000, (ms % 1000) * 1000};
        timeval* wait = &left;
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(fd, &writable);
        FD_SET(fd, &failed);
        if (watching) {
            FD_SET(watchFd, &readable);
        }
        const int r = ::select(0, &readable, &writable, &failed, wait);
        if (r == SOCKET_ERROR) {
            return woken ? kSockInterrupted : WSAGetLastError();
        }
        if (r == 0) {
            if (limit.Passed())
                return -1;
            continue;
        }
        if (FD_ISSET(fd, &failed)) {
            int error = 0;
            int length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
                    0 ||
                error == 0) {
                error = WSAECONNREFUSED;
            }
            return error;
        }
        if (FD_ISSET(fd, &writable)) {
            return woken ? kSockInterrupted : 0;
        }
        // The watched peer is readable: bytes it sent early wait their turn, and it is watched
        // no more (select cannot tell its end of stream behind them); with nothing to read it
        // has ended its stream or was reset.
        u_long unread = 0;
        if (ioctlsocket(watchFd, FIONREAD, &unread) == 0 && unread > 0) {
            watching = false;
            continue;
        }
        return -2;
    }
}

}  // namespace

int ConnectAndWait(TSocketHandle fd, const sockaddr_in& addr, int timeoutMs, TSocketHandle watchFd,
                   const std::atomic<bool>& woken) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return 0;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS && error != WSAEINTR) {
        return error;
    }
    return WaitConnected(fd, timeoutMs, watchFd, woken);
}

}  // namespace courlane
