#include <cstdlib>
#include <new>

#include "local_addresses.h"
#include "mapped_port_sys.h"

namespace courlane {

bool IsLocalAddress(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_ANY || (host >> 24) == 127) {
        return true;
    }
    char text[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
        return false;
    }
    try {
        for (const std::string& local : LocalInterfaceAddresses()) {
            if (local == text) {
                return true;
            }
        }
    } catch (const std::exception&) {
        // the adapters cannot be read: the address is taken as another machine's
    }
    return false;
}

namespace {

// Raises the socket error behind the last failed call.
[[noreturn]] void RaiseLastError() {
    RaiseSocketError(SocketLayer().SaveErrno());
}

}  // namespace

// Windows has no splice: every byte crosses the buffer.

TRelayDirection::~TRelayDirection() {
    std::free(buffer);
}

bool TRelayDirection::SendFailed() {
    const int error = WSAGetLastError();
    if (error == WSAEINTR) {
        return true;
    }
    if (error != WSAEWOULDBLOCK) {
        RaiseLastError();
    }
    writable = false;
    return false;
}

bool TRelayDirection::Received(ssize_t n) {
    if (n < 0) {
        const int error = WSAGetLastError();
        if (error == WSAEINTR) {
            return true;
        }
        if (error != WSAEWOULDBLOCK) {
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
        const int n = ::send(to, buffer + start, end - start, 0);
        if (n < 0) {
            return SendFailed();
        }
        start += n;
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
    const int n = ::recv(from, buffer, kRelayChunk - 1, 0);
    if (n >= 0) {
        moved = true;  // bytes, or the end of the stream
    }
    if (n > 0) {
        start = 0;
        end = n;
    }
    return Received(n);
}

bool TRelayDirection::Pump(TSocketHandle from, TSocketHandle to) {
    bool moved = false;
    for (int steps = kReceivesPerStep; steps > 0; --steps) {
        if (start == end && (sourceEnded || !readable)) {
            break;
        }
        if (start < end && !writable) {
            break;
        }
        if (!CopyStep(from, to, moved)) {
            break;
        }
    }
    return moved;
}

}  // namespace courlane
