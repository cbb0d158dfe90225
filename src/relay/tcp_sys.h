// The outgoing connect of the connection layer, as each platform starts and waits for it.
#pragma once

#include <atomic>

#include "socket_sys.h"

namespace courlane {

// Starts connecting the non-blocking socket fd to addr: 0 when connected at once,
// kSockInProgress while under way, else the Windows Sockets number of the failure.
int ConnectStart(TSocketHandle fd, const sockaddr* addr, socklen_t length);

// Waits for the first of the n connects under way on fds to end: 0 when fds[which] connected,
// a Windows Sockets number when its connect failed (10004 once woken is set), -1 when timeoutMs
// (-1: no limit) ran out, -2 when the peer of watchFd (kInvalidSocket: none) went away first.
// watching starts true and turns false once the peer has sent bytes early: from then on only
// its reset counts (keep it between the waits of one connect).
int WaitConnects(const TSocketHandle* fds, int n, int timeoutMs, TSocketHandle watchFd,
                 bool& watching, const std::atomic<bool>& woken, int& which);

}  // namespace courlane
