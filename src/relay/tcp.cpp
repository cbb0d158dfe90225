/*
 * Implements TCP connection objects on top of the socket layer. TTcp owns one socket handle and
 * binds, listens, closes and wakes blocked users. TTcpSocket adds a resizable receive buffer plus
 * blocking reads and writes over non-blocking sockets. TTcpClient resolves a host and connects,
 * either to one address or by racing several. Reads, writes and connects that would block wait in
 * poll instead. The handle changes only under closeLock_, so another thread can close or wake a
 * connection while its owner is blocked.
 */
#include "tcp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "local_addresses.h"
#include "tcp_sys.h"
#include "text_util.h"
#include "wait_limit.h"

namespace courlane {

namespace {

// Dotted text as inet_addr reads it; invalid text gives the broadcast address.
in_addr DottedOrNone(const std::string& text) {
    in_addr a{};
    if (!ParseIPv4(text, a)) {
        a.s_addr = INADDR_NONE;
    }
    return a;
}

// Waits without limit until fd is ready for events (a non-blocking socket's blocking call).
void WaitReady(TSocketHandle fd, short events) {
    // Only an interrupted poll is retried. Any event or other poll failure returns, and the
    // caller's next call reports what happened.
    pollfd p{fd, events, 0};
    while (SocketPoll(&p, 1, -1) == -1 && SocketLastError() == kSockInterrupted) {
    }
}

// Raises the Windows Sockets error of a failed lookup, with the resolver's own text for it.
[[noreturn]] void RaiseLookupError(int rc, int sysErrno) {
    // The thread's last error is set as well as thrown, so LastSocketError still reports the
    // lookup failure after the exception is caught.
    const int error = WinsockErrorFromGai(rc, sysErrno);
    SocketLayer().SetLastSocketError(error);
    RaiseSocketError(error, LookupErrorText(rc, sysErrno));
}

void CheckPortRange(int port) {
    // Example: -1 and 65536 raise ERangeError; 0 passes.
    if (port < 0 || port > kMaxPort) {
        throw ERangeError();
    }
}

// Connects the non-blocking socket fd to addr and waits for the outcome, as WaitConnects says.
int ConnectAndWait(TSocketHandle fd, const TPeerAddress& addr, int timeoutMs, TSocketHandle watchFd,
                   const std::atomic<bool>& woken) {
    // ConnectStart gives 0 for an immediate connect, kSockInProgress, or an error number, and only
    // an in-progress start goes on to wait. ConnectTo reads the result as follows: 0 is connected,
    // positive is an error number, -1 is the time limit, and any other negative is the watched
    // peer.
    const int started = ConnectStart(fd, addr.Get(), addr.length);
    if (started != kSockInProgress) {
        return started;
    }
    bool watching = true;
    int which = 0;
    return WaitConnects(&fd, 1, timeoutMs, watchFd, watching, woken, which);
}

TPeerAddress FromIPv4(in_addr address, int port) {
    TPeerAddress peer;
    // The storage is written through a sockaddr_in view. length records how much of it is
    // meaningful, which SameAddress and the connect rely on.
    auto* sin = reinterpret_cast<sockaddr_in*>(&peer.storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    sin->sin_addr = address;
    peer.length = sizeof(sockaddr_in);
    return peer;
}

TPeerAddress FromIPv6(const in6_addr& address, int port) {
    TPeerAddress peer;
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&peer.storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
    sin6->sin6_addr = address;
    peer.length = sizeof(sockaddr_in6);
    return peer;
}

bool SameAddress(const TPeerAddress& a, const TPeerAddress& b) {
    // Compares length bytes, so the same host with a different port or family counts as different.
    return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

// The outcome of an attempt that failed with a socket error, as the log says it.
std::string FailureText(int error) {
    // Builds a throwaway ETcpSocketError only to reuse LogReason's wording: "Socket Error #<n>, "
    // followed by the system text.
    return LogReason(ETcpSocketError(error));
}

}  // namespace

std::string PeerAddressText(const TPeerAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.Family() == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&address.storage);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr)
            return std::string(text) + ":" + std::to_string(ntohs(sin->sin_port));
    } else if (address.Family() == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text) != nullptr)
            return std::string("[") + text + "]:" + std::to_string(ntohs(sin6->sin6_port));
    }
    return "?";
}

std::vector<TPeerAddress> InterleaveFamilies(const std::vector<TPeerAddress>& addresses) {
    if (addresses.empty()) {
        return {};
    }
    // The first address's family leads, and every other family is lumped on the other side.
    const int first = addresses.front().Family();
    std::vector<const TPeerAddress*> own, other;
    for (const TPeerAddress& a : addresses) {
        (a.Family() == first ? own : other).push_back(&a);
    }
    std::vector<TPeerAddress> ordered;
    ordered.reserve(addresses.size());
    // Alternates the two sides, keeping each side's order and appending the rest of the longer
    // side. Example: [v6a, v6b, v6c, v4a] gives [v6a, v4a, v6b, v6c].
    for (size_t i = 0; i < std::max(own.size(), other.size()); ++i) {
        if (i < own.size())
            ordered.push_back(*own[i]);
        if (i < other.size())
            ordered.push_back(*other[i]);
    }
    return ordered;
}

std::vector<std::string> BuildLocalAddressList() {
    // The interfaces' own addresses: a lookup of the host name would read the hosts file,
    // where the host name usually stands for a loopback address alone.
    std::vector<std::string> list;
    try {
        list = LocalInterfaceAddresses();
    } catch (const std::system_error& e) {
        const int error = WinsockErrorFromErrno(e.code().value());
        SocketLayer().SetLastSocketError(error);
        RaiseSocketError(error);
    }
    // More than 251 addresses is a range failure, not a truncated list.
    if (list.size() > 251) {
        throw ERangeError();
    }
    return list;
}

TTcp::TTcp() {
    // Starts the socket library before any member can open a socket; a start-up failure throws out
    // of the constructor.
    SocketLayer();
}

TTcp::~TTcp() {
    if (IsConnected()) {
        TTcp::CloseSocket();
    }
}

void TTcp::AllocateSocket(int type, int family) {
    // Any open connection is closed first, so one TTcp never holds two handles.
    if (IsConnected()) {
        CloseSocket();
    }
    TSocketHandle fd = SocketOpen(type, family);
    if (fd == kInvalidSocket) {
        // The thread's last error is recorded before throwing, since ETcpInvalidSocket carries no
        // number.
        SocketLayer().SaveErrno();
        throw ETcpInvalidSocket("Cannot allocate socket.");
    }
    SetHandle(fd);
}

void TTcp::SetHandle(TSocketHandle fd) {
    // Taken under closeLock_ so the store cannot interleave with CloseSocket or WakeBlocked on
    // another thread.
    std::lock_guard lock(closeLock_);
    handle_ = fd;
}

void TTcp::BindSocket() {
    CheckPortRange(Port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    // An empty BoundIP binds every interface. Text that is not dotted IPv4 becomes INADDR_NONE
    // here rather than an error.
    addr.sin_addr.s_addr = BoundIP.empty() ? htonl(INADDR_ANY) : DottedOrNone(BoundIP).s_addr;
    SocketAllowAddressReuse(SocketHandle());
    if (::bind(SocketHandle(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == -1) {
        int error = SocketLayer().SaveErrno();
        // 10048, the table's "Address already in use.", gets its own exception type; every other
        // number raises ETcpSocketError.
        if (error == 10048) {
            throw ETcpAddressInUse();
        }
        RaiseSocketError(error);
    }
}

void TTcp::StartListening(int backlog) {
    if (::listen(SocketHandle(), backlog) == -1) {
        RaiseSocketError(SocketLayer().SaveErrno());
    }
}

void TTcp::CloseSocket() {
    std::lock_guard lock(closeLock_);
    // exchange takes the handle and leaves kInvalidSocket in one step, so two closers close it at
    // most once.
    TSocketHandle fd = handle_.exchange(kInvalidSocket);
    if (fd != kInvalidSocket) {
        SocketClose(fd);
    }
}

void TTcp::Disconnect() {
    if (IsConnected()) {
        CloseSocket();
    }
}

void TTcp::WakeBlocked() {
    std::lock_guard lock(closeLock_);
    // The flag is set under the same lock that guards handle changes.
    wakeRequested_ = true;
    // The handle stays held: its owner closes it once the woken threads are done with it.
    if (const TSocketHandle fd = handle_.load(); fd != kInvalidSocket)
        SocketWakeUsers(fd);
}

void TTcp::SetNoDelay() {
    SocketSetNoDelay(SocketHandle());
}

const std::vector<std::string>& TTcp::LocalAddressList() {
    // Built on first use and cached. If building throws, the flag stays false and the next call
    // tries again.
    if (!localAddressesBuilt_) {
        localAddresses_ = BuildLocalAddressList();
        localAddressesBuilt_ = true;
    }
    return localAddresses_;
}

std::string TTcp::LookupHostName(const std::string& address, NameInfoFn nameInfo) {
    // The loopback address is answered without any lookup.
    if (address == "127.0.0.1") {
        return "LOCALHOST";
    }
    SocketLayer();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = DottedOrNone(address);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name fail instead of returning the address as text.
    int rc = nameInfo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr,
                      0, NI_NAMEREQD);
    if (rc == 0) {
        return host;
    }
    // A reverse lookup that finds no name is "valid name, no data record".
    if (rc == EAI_NONAME || WinsockErrorFromGai(rc, errno) == 11004) {
        // No name is not an exception: the thread's last error becomes 11004 and the empty string
        // is returned.
        SocketLayer().SetLastSocketError(11004);
        return "";
    }
    // errno is read directly after the lookup, as its error detail.
    RaiseLookupError(rc, errno);
}

in_addr TTcp::ResolveHost(const std::string& host) {
    in_addr a{};
    // LOCALHOST, matched by SameText, and dotted text both skip the resolver.
    if (SameText(host, "LOCALHOST")) {
        a.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    if (ParseIPv4(host, a)) {
        return a;
    }
    SocketLayer();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Only IPv4 is asked for, and only the first result is used.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        RaiseLookupError(rc, errno);
    }
    a = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return a;
}

TTcpSocket::~TTcpSocket() {
    // The buffer comes from malloc and realloc, so it is released with free.
    std::free(buffer_);
}

void TTcpSocket::SetBufferChunk(int value) {
    // An unconnected socket resizes now. A connected one only uses the new chunk for later growing
    // and shrinking in ReceiveChunk.
    bufferChunk_ = value;
    if (!IsConnected()) {
        SetCapacity(value);
    }
}

// fillPos_ is one more than the bytes held, since the receive writes at buffer_ + fillPos_ - 1.
// Shrinking below the held bytes cuts them: capacity 4 with fillPos_ 11 leaves fillPos_ 5. With
// nothing held, the block is freed and capacity_ only remembers the size the next receive
// allocates.
void TTcpSocket::SetCapacity(int capacity) {
    // A negative capacity counts as 0.
    if (capacity < 0) {
        capacity = 0;
    }
    if (BufferedCount() > capacity) {
        fillPos_ = capacity + 1;
    }
    capacity_ = capacity;
    if (BufferedCount() == 0) {
        ReleaseStorage();
    } else {
        // realloc keeps the held bytes. If it fails, the old block stays in place and bad_alloc is
        // thrown.
        char* grown = static_cast<char*>(std::realloc(buffer_, capacity));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        buffer_ = grown;
    }
}

void TTcpSocket::ReleaseStorage() {
    std::free(buffer_);
    buffer_ = nullptr;
}

void TTcpSocket::ClearBuffer() {
    SetCapacity(0);
    // SetCapacity(0) frees the block, and resetting fillPos_ empties the buffer.
    fillPos_ = 1;
}

bool TTcpSocket::WaitReadable(int ms) {
    // Buffered bytes answer at once without polling. A closed socket with nothing buffered answers
    // false.
    if (BufferedCount() > 0) {
        return true;
    }
    if (!IsConnected()) {
        return false;
    }
    pollfd p{SocketHandle(), POLLIN, 0};
    // A negative ms waits without limit. A poll result of 0 is a timeout, and a poll error is
    // recorded as the last error before returning false.
    int rc = SocketPoll(&p, 1, ms < 0 ? -1 : ms);
    if (rc <= 0) {
        if (rc < 0) {
            SocketLayer().SaveErrno();
        }
        return false;
    }
    // Hang-up and error count as readable, so the next read sees the close or raises the error.
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void TTcpSocket::ReceiveChunk() {
    // Grows by one chunk when free space falls below half of fillPos_. Shrinks by one when more
    // than two chunks are free and more than two are held. Example with chunk 8192: capacity 8192
    // and fillPos_ 6001 leave 2191 free, under 3000, so capacity becomes 16384.
    int free = capacity_ - fillPos_;
    if (free < fillPos_ / 2) {
        SetCapacity(capacity_ + bufferChunk_);
    } else if (free > 2 * bufferChunk_ && capacity_ > 2 * bufferChunk_) {
        SetCapacity(capacity_ - bufferChunk_);
    }
    // A request of 0 bytes would read as the peer's close; give the receive room.
    while (capacity_ - fillPos_ <= 0) {
        // With a chunk of 0 the capacity would never grow, so each step is at least one byte.
        SetCapacity(capacity_ + (bufferChunk_ > 0 ? bufferChunk_ : 1));
    }
    if (buffer_ == nullptr) {
        // Storage freed while idle is allocated again here at the current capacity.
        buffer_ = static_cast<char*>(std::malloc(capacity_));
        if (buffer_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ssize_t n;
    for (;;) {
        // An interrupted receive is retried and a would-block waits for readability. Any other
        // failure leaves the loop with n at -1.
        n = ::recv(SocketHandle(), buffer_ + fillPos_ - 1, capacity_ - fillPos_, 0);
        if (n != -1) {
            break;
        }
        const int error = SocketLastError();
        if (error == kSockWouldBlock) {
            WaitReady(SocketHandle(), POLLIN);  // sockets are non-blocking; the receive is not
        } else if (error != kSockInterrupted) {
            break;
        }
    }
    if (n > 0) {
        fillPos_ += static_cast<int>(n);
    } else if (n == 0) {
        // A zero-byte receive is the peer's orderly close.
        PeerClosed = true;
    } else {
        int error = SocketLayer().SaveErrno();
        // 10058 ("Cannot send or receive after socket is closed.") closes quietly. Any other error
        // is recorded, then raised.
        if (error == 10058) {
            Disconnect();
        } else {
            RaiseSocketError(error);
        }
    }
    // Once the peer has closed, the handle is closed too, so IsConnected turns false for later
    // calls.
    if (PeerClosed && IsConnected()) {
        Disconnect();
    }
}

std::string TTcpSocket::TakeBuffered(int n) {
    // Asking for more than is buffered throws without consuming anything; n of zero or less takes
    // nothing.
    if (n > BufferedCount()) {
        throw EGeneralError("Not enough data in buffer.");
    }
    if (n <= 0) {
        return {};
    }
    std::string result(buffer_, n);
    // The rest slides to the front. Example: fillPos_ 11 and n 4 returns 4 bytes, moves the other
    // 6 forward and leaves fillPos_ at 7.
    std::memmove(buffer_, buffer_ + n, BufferedCount() - n);
    fillPos_ -= n;
    if (BufferedCount() == 0) {
        // An idle connection holds no buffer memory; the allocator hands the same block to
        // the next receive, so a busy relay does not pay for this.
        ReleaseStorage();
    }
    return result;
}

std::string TTcpSocket::ReadExact(int n) {
    if (n == 0) {
        return {};
    }
    // Receives chunk by chunk until n bytes are buffered; each receive blocks until data arrives.
    while (BufferedCount() < n) {
        ReceiveChunk();
    }
    return TakeBuffered(n);
}

std::string TTcpSocket::ReadAvailable() {
    // One receive, then everything buffered is taken, including bytes left from earlier reads.
    // Nothing buffered gives an empty string.
    ReceiveChunk();
    if (BufferedCount() > 0) {
        return ReadExact(BufferedCount());
    }
    return {};
}

void TTcpSocket::Write(std::string_view bytes) {
    // An empty write does nothing, even on a closed socket.
    if (bytes.empty()) {
        return;
    }
    if (!IsConnected()) {
        throw ETcpClosedSocket("Socket is closed, cannot write");
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the data, so the loop sends the rest. MSG_NOSIGNAL keeps a
        // closed peer from raising SIGPIPE.
        ssize_t n = ::send(SocketHandle(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n == 0) {
            PeerClosed = true;
            Disconnect();
        } else if (SocketLastError() == kSockWouldBlock) {
            WaitReady(SocketHandle(), POLLOUT);
        } else if (SocketLastError() != kSockInterrupted) {
            int error = SocketLayer().SaveErrno();
            // 10058 closes the connection before raising, so the caller finds it closed.
            if (error == 10058) {
                Disconnect();
            }
            RaiseSocketError(error);
        }
    }
}

void TTcpSocket::WriteLine(std::string_view text) {
    // The text and its CR LF go through a single Write.
    std::string line(text);
    line += "\r\n";
    Write(line);
}

void TTcpClient::Connect() {
    if (IsConnected()) {
        throw ETcpAlreadyConnected("Already connected.");
    }
    sockaddr_in addr{};
    // A failed resolve runs Disconnect and rethrows. The connect itself uses ConnectTo's default
    // time limit and watch.
    try {
        addr = ResolveAddress();
    } catch (...) {
        Disconnect();
        throw;
    }
    ConnectTo(addr);
}

sockaddr_in TTcpClient::ResolveAddress() const {
    CheckPortRange(Port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    // IPv4 only: the lookup asks ResolveHost for AF_INET, so a host with only IPv6 addresses fails
    // there.
    addr.sin_addr = ResolveHost(Host);
    return addr;
}

std::vector<TPeerAddress> TTcpClient::ResolveAddresses() const {
    CheckPortRange(Port);
    // LOCALHOST and dotted IPv4 give one IPv4 address, and an IPv6 literal gives one IPv6 address.
    // Only other text reaches the resolver.
    const std::string host = ServerHostText(Host);
    in_addr v4{};
    if (SameText(host, "LOCALHOST") || ParseIPv4(host, v4)) {
        return {FromIPv4(ResolveHost(host), Port)};
    }
    in6_addr v6{};
    if (ParseIPv6(host, v6)) {
        return {FromIPv6(v6, Port)};
    }
    SocketLayer();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        RaiseLookupError(rc, errno);
    }
    std::vector<TPeerAddress> found;
    for (const addrinfo* p = result; p != nullptr; p = p->ai_next) {
        TPeerAddress peer;
        if (p->ai_family == AF_INET) {
            peer = FromIPv4(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr, Port);
        } else if (p->ai_family == AF_INET6) {
            peer = FromIPv6(reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr, Port);
            // The scope id is copied too, so a link-local IPv6 address keeps its interface.
            reinterpret_cast<sockaddr_in6*>(&peer.storage)->sin6_scope_id =
                reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_scope_id;
        } else {
            continue;
        }
        // Entries with the same bytes are dropped, keeping the first.
        if (std::none_of(found.begin(), found.end(),
                         [&](const TPeerAddress& a) { return SameAddress(a, peer); }))
            found.push_back(peer);
    }
    freeaddrinfo(result);
    // The cap keeps the first kMaxAttempts in resolver order, before the families are interleaved.
    if (found.size() > kMaxAttempts) {
        found.resize(kMaxAttempts);
    }
    return InterleaveFamilies(found);
}

TConnectEnd TTcpClient::ConnectTo(const sockaddr_in& addr, int timeoutMs, TSocketHandle watchFd) {
    TPeerAddress peer;
    // The IPv4 address is copied into the generic storage so both overloads share one path.
    std::memcpy(&peer.storage, &addr, sizeof addr);
    peer.length = sizeof addr;
    return ConnectTo(peer, timeoutMs, watchFd);
}

TConnectEnd TTcpClient::ConnectTo(const TPeerAddress& addr, int timeoutMs, TSocketHandle watchFd) {
    if (IsConnected()) {
        throw ETcpAlreadyConnected("Already connected.");
    }
    // The receive buffer is sized before the socket exists, ready for the first receive.
    SetCapacity(BufferChunk());
    // Non-blocking from the start: the connect waits below, where WakeBlocked from another
    // thread, the time limit or the watched peer can end it; later calls wait for themselves.
    AllocateSocket(SOCK_STREAM | kSocketNonBlock, addr.Family());
    int error = 0;
    try {
        error = ConnectAndWait(SocketHandle(), addr, timeoutMs, watchFd, WakeFlag());
        // A positive error is recorded and raised. The catch closes the half-made socket and
        // rethrows.
        if (error > 0) {
            SocketLayer().SetLastSocketError(error);
            RaiseSocketError(error);
        }
    } catch (...) {
        Disconnect();
        throw;
    }
    // Negative results are not exceptions: -1 is the time limit, and any other negative is the
    // watched peer going away.
    if (error < 0) {
        Disconnect();
        return error == -1 ? TConnectEnd::TimedOut : TConnectEnd::WatchGone;
    }
    // PeerClosed is reset only once a connect succeeds.
    PeerClosed = false;
    return TConnectEnd::Connected;
}

TConnectEnd TTcpClient::ConnectToFirst(const std::vector<TPeerAddress>& addresses, int timeoutMs,
                                       TSocketHandle watchFd,
                                       std::vector<TConnectAttempt>& attempts, int staggerMs) {
    attempts.clear();
    // With one address there is no race. ConnectTo's result is kept, and a socket error becomes
    // Failed with its text and number; other exceptions propagate.
    if (addresses.size() == 1) {
        // One address, as a server given by its address is: the plain connect. Its text is
        // made only if a log line asks for it: inet_ntop's printf frames would otherwise stay
        // resident in the stack of every idle relay, a page each.
        attempts.push_back({addresses.front(), ""});
        try {
            const TConnectEnd end = ConnectTo(addresses.front(), timeoutMs, watchFd);
            if (end != TConnectEnd::Connected)
                attempts.back().outcome = "no answer";
            return end;
        } catch (const ETcpSocketError& e) {
            attempts.back().outcome = LogReason(e);
            attempts.back().error = e.LastError;
            return TConnectEnd::Failed;
        }
    }
    if (IsConnected()) {
        throw ETcpAlreadyConnected("Already connected.");
    }
    using Clock = std::chrono::steady_clock;
    // The time limit covers the whole race, not each attempt.
    const TWaitLimit limit(timeoutMs);
    std::vector<TSocketHandle> pending;  // the attempts under way
    std::vector<size_t> tried;           // the index in attempts of each
    // Whatever way the race ends, the attempts still under way end with it.
    auto abandon = [&](const char* outcome) {
        for (size_t i = 0; i < pending.size(); ++i) {
            SocketClose(pending[i]);
            attempts[tried[i]].outcome = outcome;
        }
        pending.clear();
        tried.clear();
    };
    size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    bool watching = true;
    for (;;) {
        // A new attempt starts whenever none is under way or the stagger time has come. A start
        // that fails at once is recorded, and the loop tries the next address.
        while (next < addresses.size() && (pending.empty() || Clock::now() >= nextStart)) {
            const TPeerAddress& address = addresses[next++];
            attempts.push_back({address, ""});
            const TSocketHandle fd = SocketOpen(SOCK_STREAM | kSocketNonBlock, address.Family());
            const int started = fd == kInvalidSocket
                                    ? SocketLayer().SaveErrno()
                                    : ConnectStart(fd, address.Get(), address.length);
            // An immediate connect wins at once, and every attempt still pending is closed.
            if (started == 0) {
                abandon("closed: another address answered first");
                SetCapacity(BufferChunk());
                SetHandle(fd);
                PeerClosed = false;
                return TConnectEnd::Connected;
            }
            if (started == kSockInProgress) {
                // In progress: the socket is tracked, and the next address waits staggerMs from
                // now.
                pending.push_back(fd);
                tried.push_back(attempts.size() - 1);
                nextStart = Clock::now() + std::chrono::milliseconds(staggerMs);
                continue;
            }
            if (fd != kInvalidSocket)
                SocketClose(fd);
            attempts.back().outcome = FailureText(started);
            attempts.back().error = started;
        }
        if (pending.empty()) {
            return TConnectEnd::Failed;
        }
        // The wait is the time left, cut to the next stagger point while addresses remain; a
        // negative time left is replaced by the stagger. Example: 3000 ms left and the next start
        // 120 ms away give a 120 ms wait.
        int wait = limit.LeftMs();
        if (next < addresses.size()) {
            const auto untilNext =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - Clock::now())
                    .count();
            const int stagger = static_cast<int>(std::max<long long>(0, untilNext));
            wait = wait < 0 ? stagger : std::min(wait, stagger);
        }
        int which = -1;
        const int rc = WaitConnects(pending.data(), static_cast<int>(pending.size()), wait, watchFd,
                                    watching, WakeFlag(), which);
        // The winner leaves pending before abandon runs, so it is not closed with the losers.
        if (rc == 0) {
            const TSocketHandle won = pending[which];
            pending.erase(pending.begin() + which);
            tried.erase(tried.begin() + which);
            abandon("closed: another address answered first");
            SetCapacity(BufferChunk());
            SetHandle(won);
            PeerClosed = false;
            return TConnectEnd::Connected;
        }
        if (rc > 0 && rc != kSockInterrupted && which >= 0) {
            // This address failed: the next one starts now.
            SocketClose(pending[which]);
            attempts[tried[which]].outcome = FailureText(rc);
            attempts[tried[which]].error = rc;
            pending.erase(pending.begin() + which);
            tried.erase(tried.begin() + which);
            nextStart = Clock::now();
            continue;
        }
        // -1 means the wait ran out. If the whole limit has passed the race ends; otherwise only
        // the stagger did, and the loop starts the next address.
        if (rc == -1) {
            if (limit.Passed()) {
                abandon("no answer");
                return TConnectEnd::TimedOut;
            }
            continue;  // the time for the next attempt has come
        }
        // -2 means the watched peer is gone.
        if (rc == -2) {
            abandon("given up: the client left");
            return TConnectEnd::WatchGone;
        }
        // Any other result, such as an interrupted wait or an error with no attempt to blame, ends
        // every pending attempt with that error's text.
        abandon(FailureText(rc).c_str());
        return TConnectEnd::Failed;
    }
}

void TTcpClient::Disconnect() {
    // Errors from closing are swallowed so that the buffer is still cleared; ClearBuffer drops any
    // unread bytes.
    try {
        TTcpSocket::Disconnect();
    } catch (...) {
    }
    ClearBuffer();
}

}  // namespace courlane
