#include "tcp_sys.h"
#include "wait_limit.h"

namespace courlane {

namespace {

// The longest step of a connect's wait before the wake-up flag is looked at again.
constexpr long kWakeLookMs = 50;

}  // namespace

int ConnectStart(TSocketHandle fd, const sockaddr* addr, socklen_t length) {
    if (::connect(fd, addr, length) == 0) {
        return 0;
    }
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR ? kSockInProgress
                                                                                   : error;
}

// select serves here: it reports a failed connect (in the exception set) where WSAPoll may not.
int WaitConnects(const TSocketHandle* fds, int n, int timeoutMs, TSocketHandle watchFd,
                 bool& watching, const std::atomic<bool>& woken, int& which) {
    const TWaitLimit limit(timeoutMs);
    watching = watching && watchFd != kInvalidSocket;
    for (;;) {
        if (woken) {
            return kSockInterrupted;
        }
        // A wake-up leaves the sockets open and select cannot see it: the wait goes in short
        // steps that look at the wake-up flag between them.
        long ms = limit.LeftMs();
        if (ms < 0 || ms > kWakeLookMs)
            ms = kWakeLookMs;
        timeval left{ms / 1000, (ms % 1000) * 1000};
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (int i = 0; i < n; ++i) {
            FD_SET(fds[i], &writable);
            FD_SET(fds[i], &failed);
        }
        if (watching) {
            FD_SET(watchFd, &readable);
        }
        const int r = ::select(0, &readable, &writable, &failed, &left);
        if (r == SOCKET_ERROR) {
            return woken ? kSockInterrupted : WSAGetLastError();
        }
        if (r == 0) {
            if (limit.Passed())
                return -1;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (FD_ISSET(fds[i], &failed)) {
                which = i;
                int error = 0;
                int length = sizeof error;
                if (getsockopt(fds[i], SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                               &length) != 0 ||
                    error == 0) {
                    error = WSAECONNREFUSED;
                }
                return error;
            }
            if (FD_ISSET(fds[i], &writable)) {
                which = i;
                return woken ? kSockInterrupted : 0;
            }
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

}  // namespace courlane
