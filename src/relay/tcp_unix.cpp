#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "tcp_sys.h"
#include "wait_limit.h"

namespace courlane {

int ConnectStart(TSocketHandle fd, const sockaddr* addr, socklen_t length) {
    if (::connect(fd, addr, length) == 0) {
        return 0;
    }
    const int error = errno;
    return error == EINPROGRESS || error == EINTR ? kSockInProgress : WinsockErrorFromErrno(error);
}

int WaitConnects(const TSocketHandle* fds, int n, int timeoutMs, TSocketHandle watchFd,
                 bool& watching, const std::atomic<bool>& woken, int& which) {
    // One connect (the usual case) waits on the stack; a race of several takes a vector.
    pollfd one[2];
    std::vector<pollfd> many;
    pollfd* p = one;
    if (n > 1) {
        many.resize(n + 1);
        p = many.data();
    }
    for (int i = 0; i < n; ++i) {
        p[i] = {fds[i], POLLOUT, 0};
    }
    const bool watched = watchFd != kInvalidSocket;
    const TWaitLimit limit(timeoutMs);
    for (;;) {
        if (woken) {
            return kSockInterrupted;
        }
        // Only a hang-up of the watched peer counts: bytes it sends early wait their turn.
        p[n] = {watchFd, static_cast<short>(watching ? POLLRDHUP : 0), 0};
        const int r = ::poll(p, n + (watched ? 1 : 0), limit.LeftMs());
        if (r == -1 && errno == EINTR) {
            continue;
        }
        if (r == -1) {
            return WinsockErrorFromErrno(errno);
        }
        if (r == 0) {
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            if (p[i].revents == 0) {
                continue;
            }
            which = i;
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
                error = errno;
            }
            return error == 0 && woken ? kSockInterrupted : WinsockErrorFromErrno(error);
        }
        // A peer that ended its stream after sending bytes (a whole pipelined session, then a
        // half-close) waits for the replies: only its reset counts from now on.
        int unread = 0;
        if ((p[n].revents & (POLLHUP | POLLERR)) == 0 && ioctl(watchFd, FIONREAD, &unread) == 0 &&
            unread > 0) {
            watching = false;
            continue;
        }
        return -2;
    }
}

}  // namespace courlane
