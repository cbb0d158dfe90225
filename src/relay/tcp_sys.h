// The outgoing connect of the connection layer, as each platform waits for it.
#pragma once

#include <atomic>

#include "socket_sys.h"

namespace courlane {

// Connects the non-blocking socket fd to addr and waits for the outcome: 0 when connected, a
// Windows Sockets number when the connect failed (10004 once woken is set), -1 when timeoutMs
// (-1: no limit) ran out, -2 when the peer of watchFd (kInvalidSocket: none) went away first.
int ConnectAndWait(TSocketHandle fd, const sockaddr_in& addr, int timeoutMs, TSocketHandle watchFd,
                   const std::atomic<bool>& woken);

}  // namespace courlane
