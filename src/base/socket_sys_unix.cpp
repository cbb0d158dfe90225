/*
 * Maps the sockets seam onto POSIX calls on Linux: sockets come close-on-exec, SIGPIPE is ignored
 * once, and errno and resolver codes become Windows Sockets numbers so that callers test one set
 * of codes on every platform. SystemErrorText turns such a number back into text, and a
 * nonblocking pipe serves as the wake-up channel.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_sys.h"
#include "system_error_text.h"

namespace courlane {

bool SocketStartup() {
    // The static runs the lambda once, even under concurrent first calls, and a failure stays
    // cached. Ignoring SIGPIPE makes a send to a closed peer fail with EPIPE instead of ending the
    // process.
    static const bool started = [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        return sigaction(SIGPIPE, &sa, nullptr) == 0;
    }();
    return started;
}

TSocketHandle SocketOpen(int type, int family) {
    // SOCK_CLOEXEC keeps the socket out of child processes; on failure this gives -1 and sets
    // errno.
    return ::socket(family, type | SOCK_CLOEXEC, 0);
}

TSocketHandle SocketAccept(TSocketHandle listener, sockaddr_in* peer, socklen_t* length) {
    // Accepted connections are always nonblocking, whatever the listener's mode.
    return ::accept4(listener, reinterpret_cast<sockaddr*>(peer), length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
}

int SocketClose(TSocketHandle handle) {
    return ::close(handle);
}

int SocketShutdown(TSocketHandle handle, int how) {
    return ::shutdown(handle, how);
}

void SocketWakeUsers(TSocketHandle handle) {
    // On Linux, close alone does not wake a blocked accept; a shutdown wakes every call.
    ::shutdown(handle, SHUT_RDWR);
}

bool SocketSetNonBlocking(TSocketHandle handle, bool nonBlocking) {
    // Only O_NONBLOCK changes; the other status flags are read and kept.
    const int flags = fcntl(handle, F_GETFL);
    if (flags == -1) {
        return false;
    }
    return fcntl(handle, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

void SocketSetNoDelay(TSocketHandle handle) {
    int on = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SocketAllowAddressReuse(TSocketHandle handle) {
    // Linux refuses a port whose old connections still wait in TIME_WAIT unless this is set;
    // a port that another socket listens on stays refused.
    int on = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int SocketLastError() {
    // Reads errno as it stands, so call this right after the failing call.
    return WinsockErrorFromErrno(errno);
}

std::string LookupErrorText(int gaiError, int sysErrno) {
    // EAI_SYSTEM leaves the cause in errno, which the caller must have kept from right after the
    // lookup.
    return gaiError == EAI_SYSTEM ? std::strerror(sysErrno) : gai_strerror(gaiError);
}

bool ParseIPv4(const std::string& text, in_addr& address) {
    return inet_aton(text.c_str(), &address) != 0;
}

bool ParseIPv6(const std::string& text, in6_addr& address) {
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool WakeChannelOpen(TSocketHandle ends[2]) {
    // ends[0] reads and ends[1] writes; both are nonblocking, so a signal never stalls and a drain
    // stops once the pipe is empty.
    return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
}

void WakeSignal(TSocketHandle writeEnd) {
    const char byte = 1;
    // A failed write is ignored: a full pipe already holds bytes, so its read end stays readable.
    [[maybe_unused]] const ssize_t n = write(writeEnd, &byte, 1);
}

void WakeDrain(TSocketHandle readEnd) {
    char bytes[64];
    // Stops when read gives 0 or -1 (EAGAIN once empty), so one drain clears any number of
    // signals.
    while (read(readEnd, bytes, sizeof bytes) > 0) {
    }
}

int WinsockErrorFromErrno(int err) {
    // An errno not listed comes back unchanged.
    switch (err) {
        case EINTR:
            return 10004;
        case EBADF:
            return 10009;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
            return 10024;
        case EAGAIN:
            return 10035;
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
            return 10054;
        case ENOBUFS:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
        // Both give one number, so SystemErrorText can give only one of their texts.
        case EPIPE:
            return 10058;
        case ETOOMANYREFS:
            return 10059;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case ELOOP:
            return 10062;
        case ENAMETOOLONG:
            return 10063;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        case ENOTEMPTY:
            return 10066;
        case EUSERS:
            return 10068;
        case EDQUOT:
            return 10069;
        case ESTALE:
            return 10070;
        case EREMOTE:
            return 10071;
        default:
            return err;
    }
}

int WinsockErrorFromGai(int gaiError, int sysErrno) {
    // Unlisted codes become 11003; EAI_SYSTEM takes the errno mapping.
    switch (gaiError) {
        case EAI_NONAME:
            return 11001;
        case EAI_AGAIN:
            return 11002;
        case EAI_FAIL:
            return 11003;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return 11004;
        case EAI_MEMORY:
            return 10055;
        case EAI_FAMILY:
            return 10047;
        case EAI_SOCKTYPE:
            return 10044;
        case EAI_SERVICE:
            return 10022;
        case EAI_BADFLAGS:
            return 10022;
        case EAI_SYSTEM:
            return WinsockErrorFromErrno(sysErrno);
        default:
            return 11003;
    }
}

std::string SystemErrorText(int error) {
    switch (error) {
        case 11001:
            return gai_strerror(EAI_NONAME);
        case 11002:
            return gai_strerror(EAI_AGAIN);
        case 11003:
            return gai_strerror(EAI_FAIL);
        case 11004:
            return gai_strerror(EAI_NODATA);
        default:
            break;
    }
    // The first errno, in the order of the table, that maps to this number.
    for (int err = 1; err < 256; ++err) {
        if (WinsockErrorFromErrno(err) == error) {
            return OsErrorText(err);
        }
    }
    return OsErrorText(error);
}

}  // namespace courlane
