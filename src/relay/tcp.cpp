#include "tcp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "local_addresses.h"
#include "tcp_sys.h"
#include "text_util.h"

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
    pollfd p{fd, events, 0};
    while (SocketPoll(&p, 1, -1) == -1 && SocketLastError() == kSockInterrupted) {
    }
}

// Raises the Windows Sockets error of a failed lookup, with the resolver's own text for it.
[[noreturn]] void RaiseLookupError(int rc, int sysErrno) {
    const int error = WinsockErrorFromGai(rc, sysErrno);
    SocketLayer().SetLastSocketError(error);
    RaiseSocketError(error, LookupErrorText(rc, sysErrno));
}

void CheckPortRange(int port) {
    if (port < 0 || port > kMaxPort) {
        throw ERangeError();
    }
}

}  // namespace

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
    if (list.size() > 251) {
        throw ERangeError();
    }
    return list;
}

TTcp::TTcp() {
    SocketLayer();
}

TTcp::~TTcp() {
    if (IsConnected()) {
        TTcp::CloseSocket();
    }
}

void TTcp::AllocateSocket(int type) {
    if (IsConnected()) {
        CloseSocket();
    }
    TSocketHandle fd = SocketOpen(type);
    if (fd == kInvalidSocket) {
        SocketLayer().SaveErrno();
        throw ETcpInvalidSocket("Cannot allocate socket.");
    }
    SetHandle(fd);
}

void TTcp::SetHandle(TSocketHandle fd) {
    std::lock_guard lock(closeLock_);
    handle_ = fd;
}

void TTcp::BindSocket() {
    CheckPortRange(Port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    addr.sin_addr.s_addr = BoundIP.empty() ? htonl(INADDR_ANY) : DottedOrNone(BoundIP).s_addr;
    SocketAllowAddressReuse(SocketHandle());
    if (::bind(SocketHandle(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == -1) {
        int error = SocketLayer().SaveErrno();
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
    wakeRequested_ = true;
    // The handle stays held: its owner closes it once the woken threads are done with it.
    if (const TSocketHandle fd = handle_.load(); fd != kInvalidSocket)
        SocketWakeUsers(fd);
}

void TTcp::SetNoDelay() {
    SocketSetNoDelay(SocketHandle());
}

const std::vector<std::string>& TTcp::LocalAddressList() {
    if (!localAddressesBuilt_) {
        localAddresses_ = BuildLocalAddressList();
        localAddressesBuilt_ = true;
    }
    return localAddresses_;
}

std::string TTcp::LookupHostName(const std::string& address, NameInfoFn nameInfo) {
    if (address == "127.0.0.1") {
        return "LOCALHOST";
    }
    SocketLayer();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = DottedOrNone(address);
    char host[NI_MAXHOST];
    int rc = nameInfo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr,
                      0, NI_NAMEREQD);
    if (rc == 0) {
        return host;
    }
    // A reverse lookup that finds no name is "valid name, no data record".
    if (rc == EAI_NONAME || WinsockErrorFromGai(rc, errno) == 11004) {
        SocketLayer().SetLastSocketError(11004);
        return "";
    }
    RaiseLookupError(rc, errno);
}

in_addr TTcp::ResolveHost(const std::string& host) {
    in_addr a{};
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
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        RaiseLookupError(rc, errno);
    }
    a = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return a;
}

TTcpSocket::~TTcpSocket() {
    std::free(buffer_);
}

void TTcpSocket::SetBufferChunk(int value) {
    bufferChunk_ = value;
    if (!IsConnected()) {
        SetCapacity(value);
    }
}

void TTcpSocket::SetCapacity(int capacity) {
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
    fillPos_ = 1;
}

bool TTcpSocket::WaitReadable(int ms) {
    if (BufferedCount() > 0) {
        return true;
    }
    if (!IsConnected()) {
        return false;
    }
    pollfd p{SocketHandle(), POLLIN, 0};
    int rc = SocketPoll(&p, 1, ms < 0 ? -1 : ms);
    if (rc <= 0) {
        if (rc < 0) {
            SocketLayer().SaveErrno();
        }
        return false;
    }
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void TTcpSocket::ReceiveChunk() {
    int free = capacity_ - fillPos_;
    if (free < fillPos_ / 2) {
        SetCapacity(capacity_ + bufferChunk_);
    } else if (free > 2 * bufferChunk_ && capacity_ > 2 * bufferChunk_) {
        SetCapacity(capacity_ - bufferChunk_);
    }
    // A request of 0 bytes would read as the peer's close; give the receive room.
    while (capacity_ - fillPos_ <= 0) {
        SetCapacity(capacity_ + (bufferChunk_ > 0 ? bufferChunk_ : 1));
    }
    if (buffer_ == nullptr) {
        buffer_ = static_cast<char*>(std::malloc(capacity_));
        if (buffer_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ssize_t n;
    for (;;) {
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
        PeerClosed = true;
    } else {
        int error = SocketLayer().SaveErrno();
        if (error == 10058) {
            Disconnect();
        } else {
            RaiseSocketError(error);
        }
    }
    if (PeerClosed && IsConnected()) {
        Disconnect();
    }
}

std::string TTcpSocket::TakeBuffered(int n) {
    if (n > BufferedCount()) {
        throw EGeneralError("Not enough data in buffer.");
    }
    if (n <= 0) {
        return {};
    }
    std::string result(buffer_, n);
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
    while (BufferedCount() < n) {
        ReceiveChunk();
    }
    return TakeBuffered(n);
}

std::string TTcpSocket::ReadAvailable() {
    ReceiveChunk();
    if (BufferedCount() > 0) {
        return ReadExact(BufferedCount());
    }
    return {};
}

void TTcpSocket::Write(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (!IsConnected()) {
        throw ETcpClosedSocket("Socket is closed, cannot write");
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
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
            if (error == 10058) {
                Disconnect();
            }
            RaiseSocketError(error);
        }
    }
}

void TTcpSocket::WriteLine(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    Write(line);
}

void TTcpClient::Connect() {
    if (IsConnected()) {
        throw ETcpAlreadyConnected("Already connected.");
    }
    sockaddr_in addr{};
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
    addr.sin_addr = ResolveHost(Host);
    return addr;
}

TConnectEnd TTcpClient::ConnectTo(const sockaddr_in& addr, int timeoutMs, TSocketHandle watchFd) {
    if (IsConnected()) {
        throw ETcpAlreadyConnected("Already connected.");
    }
    SetCapacity(BufferChunk());
    // Non-blocking from the start: the connect waits below, where WakeBlocked from another
    // thread, the time limit or the watched peer can end it; later calls wait for themselves.
    AllocateSocket(SOCK_STREAM | kSocketNonBlock);
    int error = 0;
    try {
        error = ConnectAndWait(SocketHandle(), addr, timeoutMs, watchFd, WakeFlag());
        if (error > 0) {
            SocketLayer().SetLastSocketError(error);
            RaiseSocketError(error);
        }
    } catch (...) {
        Disconnect();
        throw;
    }
    if (error < 0) {
        Disconnect();
        return error == -1 ? TConnectEnd::TimedOut : TConnectEnd::WatchGone;
    }
    PeerClosed = false;
    return TConnectEnd::Connected;
}

void TTcpClient::Disconnect() {
    try {
        TTcpSocket::Disconnect();
    } catch (...) {
    }
    ClearBuffer();
}

}  // namespace courlane
