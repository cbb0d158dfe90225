// Socket ownership, buffered blocking connections, and outgoing connections over IPv4 and IPv6.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "socket_layer.h"

namespace courlane {

// One address of a server, IPv4 or IPv6, with its port.
struct TPeerAddress {
    sockaddr_storage storage{};  // a sockaddr_in or a sockaddr_in6
    socklen_t length = 0;        // its size

    int Family() const { return storage.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// "192.0.2.1:25", "[2001:db8::25]:25"; "?" for an address of another family.
std::string PeerAddressText(const TPeerAddress& address);

// The addresses in the order a connection tries them: the first one's family first, then the
// two families in turn, each family's addresses in their own order (RFC 8305, 4).
std::vector<TPeerAddress> InterleaveFamilies(const std::vector<TPeerAddress>& addresses);

// What became of one address that a connection tried.
struct TConnectAttempt {
    TPeerAddress peer;    // the address; made text only when a log line or notice needs it
    std::string outcome;  // why it did not serve; empty for the one that answered
    int error = 0;        // the socket error behind outcome, when there was one
};

// Local IPv4 addresses as dotted text: those of the interfaces that are up, in the kernel's order.
std::vector<std::string> BuildLocalAddressList();

// Owns one socket. BoundIP and Port describe the local end for a listener and the remote
// port for a client.
class TTcp {
public:
    TTcp();
    virtual ~TTcp();
    TTcp(const TTcp&) = delete;
    TTcp& operator=(const TTcp&) = delete;

    bool SSLEnabled = false;  // kept for the settings of the component; never used
    int Port = 0;             // 0 to 65535, checked when it is used
    std::string BoundIP;      // dotted-decimal text; empty means every local address

    // The socket, or kInvalidSocket.
    TSocketHandle SocketHandle() const { return handle_.load(); }
    // Creates a socket of the given type and family, closing any socket held before.
    virtual void AllocateSocket(int type, int family = AF_INET);
    // Binds to BoundIP and Port.
    void BindSocket();
    // Listens with the given backlog.
    void StartListening(int backlog);
    // Forgets the socket, then closes it. Only the thread that uses the socket calls this.
    virtual void CloseSocket();
    // True while a socket is held.
    virtual bool IsConnected() const { return handle_.load() != kInvalidSocket; }
    // Closes the socket if one is held.
    virtual void Disconnect();
    // Safe from any thread: makes every blocking accept, poll, recv or connect on this socket
    // return. The socket is not closed here: its number stays held until its owner closes it,
    // once the woken threads have ended (the close after the join).
    void WakeBlocked();
    // Sets TCP_NODELAY on the held socket.
    void SetNoDelay();

    // Local addresses, built by the first call and kept for the life of this object.
    const std::vector<std::string>& LocalAddressList();
    // The system's reverse lookup, or a stand-in with the same contract (tests).
    using NameInfoFn = TNameInfoFn;
    // Reverse lookup of a dotted address: "LOCALHOST" for 127.0.0.1, empty when no name exists.
    static std::string LookupHostName(const std::string& address,
                                      NameInfoFn nameInfo = kSystemNameInfo);
    // "LOCALHOST" (any case) or dotted text without lookup, otherwise the first looked-up address.
    static in_addr ResolveHost(const std::string& host);

protected:
    // Makes a new socket usable again after WakeBlocked (a listener that is activated anew).
    void ClearWake() { wakeRequested_ = false; }
    // True once WakeBlocked has been called.
    bool WakeRequested() const { return wakeRequested_.load(); }
    // The flag behind WakeRequested, for waits that check it as they go.
    const std::atomic<bool>& WakeFlag() const { return wakeRequested_; }
    // Takes over an existing descriptor.
    void SetHandle(TSocketHandle fd);

private:
    std::atomic<TSocketHandle> handle_{kInvalidSocket};  // the socket or kInvalidSocket
    std::atomic<bool> wakeRequested_{false};             // WakeBlocked was called
    std::mutex closeLock_;                     // orders close against another thread's shutdown
    std::vector<std::string> localAddresses_;  // cache of LocalAddressList
    bool localAddressesBuilt_ = false;         // the cache is filled
};

// A connection with a receive buffer and blocking reads and writes.
class TTcpSocket : public TTcp {
public:
    ~TTcpSocket() override;

    bool PeerClosed = false;  // the peer's end of the stream was seen

    // Step by which the receive buffer grows and shrinks.
    int BufferChunk() const { return bufferChunk_; }
    // Sets the step; while not connected it also sets the buffer's capacity.
    void SetBufferChunk(int value);
    // Received bytes not yet taken.
    int BufferedCount() const { return fillPos_ - 1; }
    // Present size of the receive buffer.
    int BufferCapacity() const { return capacity_; }
    // True at once when bytes are buffered; else waits up to ms (-1: no limit) for readability.
    bool WaitReadable(int ms);
    // One receive call into the buffer.
    void ReceiveChunk();
    // Removes and returns the first n buffered bytes.
    std::string TakeBuffered(int n);
    // Receives until n bytes are buffered and returns them.
    virtual std::string ReadExact(int n);
    // One receive, then everything buffered (empty after the peer closed).
    std::string ReadAvailable();
    // Sends every byte.
    void Write(std::string_view bytes);
    // Sends the text followed by CR LF.
    void WriteLine(std::string_view text);

protected:
    // Gives the buffer a new capacity, keeping the buffered bytes that fit.
    void SetCapacity(int capacity);
    // Drops the buffer and its bytes.
    void ClearBuffer();
    // Frees the buffer's memory while it holds no bytes; the capacity stays.
    void ReleaseStorage();

private:
    char* buffer_ = nullptr;  // storage of the receive buffer, held only while bytes wait in it
    int capacity_ = 0;        // capacity of the receive buffer
    int fillPos_ = 1;         // one more than the number of buffered bytes
    int bufferChunk_ = 8192;  // grow and shrink step
};

// How a bounded connect ended when it did not raise; Failed: every address refused or failed.
enum class TConnectEnd { Connected, TimedOut, WatchGone, Failed };

// Time between the starts of two connection attempts while the earlier one has not answered
// (RFC 8305, 5: 250 ms recommended).
inline constexpr int kAttemptStaggerMs = 250;

// Most addresses of one server that a connection tries.
inline constexpr size_t kMaxAttempts = 16;

// An outgoing connection.
class TTcpClient : public TTcpSocket {
public:
    std::string Host;  // name or dotted address of the server

    // Connects to Host and Port, blocking.
    virtual void Connect();
    // The address Connect uses: Port checked (ERangeError), Host resolved (ETcpSocketError).
    sockaddr_in ResolveAddress() const;
    // Every address Host stands for, IPv6 and IPv4, in the order InterleaveFamilies gives (at
    // most kMaxAttempts): "LOCALHOST" and literals (IPv6 bare or in brackets) without a lookup.
    // Port checked (ERangeError), a failed lookup raises ETcpSocketError.
    std::vector<TPeerAddress> ResolveAddresses() const;
    // Connects to addr within timeoutMs (-1: no limit), giving up as soon as the peer of watchFd
    // (kInvalidSocket: none) has gone: reset, or ended its stream without a byte waiting to be
    // read. Socket failures raise. Anything but Connected leaves it closed.
    TConnectEnd ConnectTo(const sockaddr_in& addr, int timeoutMs = -1,
                          TSocketHandle watchFd = kInvalidSocket);
    TConnectEnd ConnectTo(const TPeerAddress& addr, int timeoutMs = -1,
                          TSocketHandle watchFd = kInvalidSocket);
    // Connects to the first of addresses to answer: an attempt starts staggerMs after the last
    // one started, or at once when every attempt under way has failed; the first connect to
    // complete wins and the others are closed before any byte. timeoutMs covers the whole. Each
    // address started is listed in attempts, in order, with its outcome. Never raises a socket
    // failure: every address failing gives Failed. Anything but Connected leaves it closed.
    TConnectEnd ConnectToFirst(const std::vector<TPeerAddress>& addresses, int timeoutMs,
                               TSocketHandle watchFd, std::vector<TConnectAttempt>& attempts,
                               int staggerMs = kAttemptStaggerMs);
    // Closes and empties the buffer; never raises.
    void Disconnect() override;
};

}  // namespace courlane
