// The operating system's sockets, seen the same way on every platform: the handle type, the
// calls that differ between POSIX sockets and Windows Sockets, and errors as Windows Sockets
// numbers. The BSD calls that both share (bind, listen, connect, recv, send, getaddrinfo, ...)
// are used directly.
#pragma once

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

namespace courlane {
using TSocketHandle = SOCKET;
inline constexpr TSocketHandle kInvalidSocket = INVALID_SOCKET;
// Waits for events on n sockets; timeoutMs -1 waits without limit. Entries that ask for no
// event are left out of the wait (WSAPoll refuses them) and report nothing.
int SocketPoll(pollfd* fds, unsigned n, int timeoutMs);
inline constexpr int kShutWrite = SD_SEND;
inline constexpr int kShutBoth = SD_BOTH;
// A flag of our own, added to the socket type: the socket is made non-blocking.
inline constexpr int kSocketNonBlock = 0x40000000;
using TNameInfoFn = int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
// getnameinfo with the sizes as socklen_t.
int SystemNameInfo(const sockaddr* addr, socklen_t addrLen, char* host, socklen_t hostLen,
                   char* serv, socklen_t servLen, int flags);
inline constexpr TNameInfoFn kSystemNameInfo = &SystemNameInfo;
}  // namespace courlane

// Sends never raise a signal on Windows.
#define MSG_NOSIGNAL 0
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace courlane {
using TSocketHandle = int;
inline constexpr TSocketHandle kInvalidSocket = -1;
// Waits for events on n sockets; timeoutMs -1 waits without limit.
inline int SocketPoll(pollfd* fds, unsigned n, int timeoutMs) {
    return ::poll(fds, n, timeoutMs);
}
inline constexpr int kShutWrite = SHUT_WR;
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kSocketNonBlock = SOCK_NONBLOCK;
using TNameInfoFn = int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
inline constexpr TNameInfoFn kSystemNameInfo = &::getnameinfo;
}  // namespace courlane
#endif

namespace courlane {

// Windows Sockets numbers the shared code tests for.
inline constexpr int kSockInterrupted = 10004;  // the call was interrupted
inline constexpr int kSockWouldBlock = 10035;   // a non-blocking call would have to wait
inline constexpr int kSockInProgress = 10036;   // a non-blocking connect is under way

// Starts the socket library for the process, once whoever calls first (Windows Sockets 2.2; on
// POSIX, SIGPIPE is ignored); false when it could not start.
bool SocketStartup();

// A new socket of the given type (plus kSocketNonBlock for a non-blocking one) and address
// family (IPv4 unless told), not inherited by child processes; kInvalidSocket on failure.
TSocketHandle SocketOpen(int type, int family = AF_INET);

// Accepts a connection as a non-blocking socket not inherited by child processes.
TSocketHandle SocketAccept(TSocketHandle listener, sockaddr_in* peer, socklen_t* length);

// Closes the socket; 0, or -1 on failure.
int SocketClose(TSocketHandle handle);

// Ends the reading, the writing (kShutWrite) or both (kShutBoth); 0, or -1 on failure.
int SocketShutdown(TSocketHandle handle, int how);

// Makes the socket non-blocking or blocking; false on failure.
bool SocketSetNonBlocking(TSocketHandle handle, bool nonBlocking);

// Turns off the delay of small segments (TCP_NODELAY).
void SocketSetNoDelay(TSocketHandle handle);

// Lets a listener bind a port whose old connections still wait to end, never one that another
// socket listens on.
void SocketAllowAddressReuse(TSocketHandle handle);

// The calling thread's error of its last failed socket call, as a Windows Sockets number.
int SocketLastError();

// Windows Sockets number of an errno value (or of a system error code: on Windows, the code
// itself); unlisted values keep their own number.
int WinsockErrorFromErrno(int err);

// Makes the blocking calls that other threads make on the socket return, without closing it:
// the handle stays held until its owner closes it, once those threads are done with it, so
// its number never passes to another socket while one of them may still use it. The socket is
// shut down both ways; a listening one's blocked accept is woken by a connection of its own,
// which the accepting thread drops.
void SocketWakeUsers(TSocketHandle handle);

// Windows Sockets number of a failed getaddrinfo/getnameinfo result (sysErrno is the errno
// that went with it, for a system failure).
int WinsockErrorFromGai(int gaiError, int sysErrno);

// The system's own words for a failed getaddrinfo/getnameinfo result.
std::string LookupErrorText(int gaiError, int sysErrno);

// Dotted IPv4 text as inet_addr reads it ("127.1" and hexadecimal parts too); false when it
// is not an address.
bool ParseIPv4(const std::string& text, in_addr& address);

// IPv6 text in any of its standard forms ("2001:db8::25", "::ffff:192.0.2.1"), without
// brackets; false when it is not an address.
bool ParseIPv6(const std::string& text, in6_addr& address);

// A wake-up channel that a socket wait can watch beside its sockets: ends[0] becomes readable
// once WakeSignal(ends[1]) has run, and by nothing else (no other process can reach it: a pipe
// on POSIX, a pair of loopback datagram sockets connected to each other on Windows). Both ends
// close with SocketClose. False on failure.
bool WakeChannelOpen(TSocketHandle ends[2]);

// Makes the wake-up channel's reading end readable.
void WakeSignal(TSocketHandle writeEnd);

// Empties the wake-up channel's reading end, so that one wake-up is taken once.
void WakeDrain(TSocketHandle readEnd);

}  // namespace courlane
