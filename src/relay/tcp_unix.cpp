#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "tcp_sys.h"
#include "wait_limit.h"

namespace courlane {

namespace {

// Waits for the connect on fd to finish; 0 when it did, else the errno of its failure, or -1
// for the time-out and -2 when the watched peer went away.
int WaitConnected(TSocketHandle fd, int timeoutMs, TSocketHandle watchFd,
                  const std::atomic<bool>& woken) {
    const TWaitLimit limit(timeoutMs);
    bool watchEnd = true;  // the watched peer's end of stream still counts as its leaving
    for (;;) {
        if (woken) {
            return EINTR;
        }
        const int wait = limit.LeftMs();
        // Only a hang-up of the watched peer counts: bytes it sends early wait their turn.
        pollfd p[2] = {{fd, POLLOUT, 0},
                       {watchFd, static_cast<short>(watchEnd ? POLLRDHUP : 0), 0}};
        const int r = ::poll(p, watchFd != kInvalidSocket ? 2 : 1, wait);
        if (r == -1 && errno == EINTR) {
            continue;
        }
        if (r == -1) {
            return errno;
        }
        if (r == 0) {
            return -1;
        }
        if (p[0].revents == 0) {
            // A peer that ended its stream after sending bytes (a whole pipelined session,
            // then a half-close) waits for the replies: only its reset counts from now on.
            int unread = 0;
            if ((p[1].revents & (POLLHUP | POLLERR)) == 0 &&
                ioctl(watchFd, FIONREAD, &unread) == 0 && unread > 0) {
                watchEnd = false;
                continue;
            }
            return -2;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
            error = errno;
        }
        return error == 0 && woken ? EINTR : error;
    }
}

}  // namespace

int ConnectAndWait(TSocketHandle fd, const sockaddr_in& addr, int timeoutMs, TSocketHandle watchFd,
                   const std::atomic<bool>& woken) {
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int error = rc == 0 ? 0 : errno;
    if (error == EINPROGRESS || error == EINTR) {
        error = WaitConnected(fd, timeoutMs, watchFd, woken);
    }
    return error > 0 ? WinsockErrorFromErrno(error) : error;
}

}  // namespace courlane
