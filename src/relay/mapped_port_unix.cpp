/*
 * Linux side of the relay: it reads this machine's interface addresses through getifaddrs. It
 * gives each direction a nonblocking pipe, which SpliceStep fills from the source socket and
 * drains into the other socket without copying through user memory. It waits on both sockets with
 * one poll.
 */
#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "mapped_port_sys.h"

namespace courlane {

bool IsInterfaceAddress(in_addr address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    // Only IPv4 entries are compared, and the loop stops at the first match; the list is freed
    // whether or not one was found.
    for (const ifaddrs* p = list; p != nullptr && !found; p = p->ifa_next) {
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET) {
            found = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr ==
                    address.s_addr;
        }
    }
    freeifaddrs(list);
    return found;
}

namespace {

// Bytes gathered in a direction's pipe before they are sent on.
constexpr int kPipeFill = 32 * 1024;

}  // namespace

void TRelayDirection::OpenPipe() {
    int ends[2];
    // If pipe2 fails, pipeRead stays -1 and the direction has no pipe.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        pipeRead = ends[0];
        pipeWrite = ends[1];
    }
}

void TRelayDirection::ClosePipe() {
    if (pipeRead != -1) {
        ::close(pipeRead);
        ::close(pipeWrite);
    }
}

bool TRelayDirection::SpliceStep(TSocketHandle from, TSocketHandle to, bool& moved) {
    constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    // Fill the pipe with receives of one chunk each while the source has more, then send.
    if (inPipe + kRelayChunk - 1 <= kPipeFill && readable && !sourceEnded) {
        const ssize_t n = ::splice(from, nullptr, pipeWrite, nullptr, kRelayChunk - 1, kFlags);
        if (n >= 0) {
            inPipe += static_cast<int>(n);
            moved = true;
        }
        if (Received(n) && inPipe + kRelayChunk - 1 <= kPipeFill) {
            return true;
        }
    }
    if (inPipe == 0) {
        return false;
    }
    if (!writable) {
        return false;
    }
    const ssize_t n = ::splice(pipeRead, nullptr, to, nullptr, inPipe, kFlags);
    if (n < 0) {
        return SendFailed();
    }
    inPipe -= static_cast<int>(n);
    moved = true;
    // A partial send means the peer is full, so writable stays false until a wait reports the
    // socket writable again.
    writable = inPipe == 0;
    return true;
}

TWaitResult WaitBoth(TRelayDirection& up, TRelayDirection& down, TSocketHandle client,
                     TSocketHandle upstream, int timeoutMs) {
    pollfd fds[2] = {{client, AskedEvents(up, down), 0}, {upstream, AskedEvents(down, up), 0}};
    int rc;
    do {
        rc = ::poll(fds, 2, timeoutMs);
    } while (rc == -1 && errno == EINTR);
    // rc 0 is a timeout with nothing reported; a -1 other than EINTR returns reported with no
    // failure flag.
    if (rc <= 0) {
        TWaitResult result;
        result.reported = rc != 0;
        return result;
    }
    // A hang-up shows in the next receive or send, as an end of stream or an error.
    return TakeWaitReport(up, down, fds, 0, POLLHUP | POLLERR | POLLNVAL);
}

}  // namespace courlane
