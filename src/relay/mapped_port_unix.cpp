#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "mapped_port_sys.h"

namespace courlane {

bool IsLocalAddress(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_ANY || (host >> 24) == 127) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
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

// Raises the socket error behind the last failed call.
[[noreturn]] void RaiseLastError() {
    RaiseSocketError(SocketLayer().SaveErrno());
}

}  // namespace

TRelayDirection::~TRelayDirection() {
    std::free(buffer);
    if (pipeRead != -1) {
        ::close(pipeRead);
        ::close(pipeWrite);
    }
}

bool TRelayDirection::SendFailed() {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN) {
        RaiseLastError();
    }
    writable = false;
    return false;
}

bool TRelayDirection::Received(ssize_t n) {
    if (n < 0) {
        if (errno == EINTR) {
            return true;
        }
        if (errno != EAGAIN) {
            RaiseLastError();
        }
        readable = false;
        return false;
    }
    if (n == 0) {
        sourceEnded = true;
        return false;
    }
    // A short receive emptied the socket's queue: ask poll before receiving again.
    readable = n == kRelayChunk - 1;
    return true;
}

bool TRelayDirection::CopyStep(TSocketHandle from, TSocketHandle to, bool& moved) {
    if (start < end) {
        const ssize_t n = ::send(to, buffer + start, end - start, MSG_NOSIGNAL);
        if (n < 0) {
            return SendFailed();
        }
        start += static_cast<int>(n);
        moved = true;
        writable = start == end;  // else the peer took what fitted
        return writable;
    }
    if (buffer == nullptr) {
        buffer = static_cast<char*>(std::malloc(kRelayChunk));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
    }
    const ssize_t n = ::recv(from, buffer, kRelayChunk - 1, 0);
    if (n >= 0) {
        moved = true;  // bytes, or the end of the stream
    }
    if (n > 0) {
        start = 0;
        end = static_cast<int>(n);
        // A full receive means a bulk flow: the following ones cross a pipe without a copy.
        if (n == kRelayChunk - 1 && pipeRead == -1) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
                pipeRead = ends[0];
                pipeWrite = ends[1];
            }
        }
    }
    return Received(n);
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
    writable = inPipe == 0;
    return true;
}

bool TRelayDirection::Pump(TSocketHandle from, TSocketHandle to) {
    bool moved = false;
    for (int steps = kReceivesPerStep; steps > 0; --steps) {
        if (start < end || pipeRead == -1) {
            if (start == end && (sourceEnded || !readable)) {
                break;
            }
            if (start < end && !writable) {
                break;
            }
            if (!CopyStep(from, to, moved)) {
                break;
            }
        } else {
            if (inPipe == 0 && (sourceEnded || !readable)) {
                break;
            }
            if (!SpliceStep(from, to, moved)) {
                break;
            }
        }
    }
    return moved;
}

}  // namespace courlane
