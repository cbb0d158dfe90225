#include "tcp_sys.h"
#include "wait_limit.h"

namespace courlane {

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
        timeval left{};
        timeval* wait = nullptr;
        if (const long ms = limit.LeftMs(); ms >= 0) {
            left.tv_sec = ms / 1000;
            left.tv_usec = (ms % 1000) * 1000;
            wait = &left;
        }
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
        const int r = ::select(0, &readable, &writable, &failed, wait);
        if (r == SOCKET_ERROR) {
            return woken ? kSockInterrupted : WSAGetLastError();
        }
        if (r == 0) {
            return -1;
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
