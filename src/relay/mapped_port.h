// The relay: every accepted client is connected to an upstream host and port chosen when it is
// accepted, and bytes are copied both ways, unchanged, until both sides have ended their streams
// (a half-close is passed on), a socket fails, or a half-open relay stays silent too long.
//
// Typical use:
//     TTcpMappedPort relay;
//     relay.BoundIP = "127.0.0.1";
//     relay.Port = 25;
//     relay.OnCreateThread = [&](TTcpServer* client, TTcpServerThread*&) {
//         relay.MappedHost = "smtp.example.net";  // or refuse: client->WriteLine(...);
//         relay.MappedPort = 587;                 //             client->Disconnect();
//     };
//     relay.OnUpstreamFailed = ...;  // connection thread, the upstream could not be reached
//     relay.OnConnect = ...;     // connection thread, before the upstream is tried
//     relay.OnDisconnect = ...;  // connection thread, once per OnConnect
//     relay.SetActive(true);     // raises the bind and listen errors
// Destroying the relay closes every open relay, waits for its thread, and returns.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "listener.h"
#include "tcp.h"

namespace courlane {

// Why a connection's upstream could not be reached.
struct TUpstreamFailure {
    enum class Kind {
        SelfLoop,       // the upstream is this relay's own listening endpoint
        ConnectFailed,  // name not found, port out of range, refused, unreachable
        TimedOut,       // no answer within the connect time limit
        ClientLeft,     // the client went away while the upstream was being reached
    };
    Kind kind = Kind::ConnectFailed;  // what happened
    std::string host;                 // the upstream host as chosen
    int port = 0;                     // its port as chosen
    std::string reason;               // one line saying why
    int error = 0;                    // the socket error's Windows Sockets number, if one
    std::string tag;                  // MappedTag when the client was accepted
};

// True when a connection to target would reach the socket listening on endpoint: the same
// port, and the same address, 0.0.0.0, or (listening on 0.0.0.0) any address of this machine.
bool LeadsToEndpoint(const sockaddr_in& target, const sockaddr_in& endpoint);
// The same for an IPv4 or IPv6 target: an IPv6 one reaches the IPv4 endpoint only through an
// IPv4-mapped address (::ffff:127.0.0.1).
bool LeadsToEndpoint(const TPeerAddress& target, const sockaddr_in& endpoint);

// The upstream that served a connection.
struct TUpstreamServed {
    std::string host;     // the server that answered
    int port = 0;         // its port
    std::string address;  // the address that answered, "192.0.2.3:25"
    std::string tried;    // what the addresses and servers tried before it did; empty when the
                          // first choice served
    std::string tag;      // MappedTag when the client was accepted
};

// One direction of a relay: bytes received from one side that the other has not yet accepted.
struct TRelayDirection {
    TRelayDirection() = default;
    TRelayDirection(const TRelayDirection&) = delete;
    TRelayDirection& operator=(const TRelayDirection&) = delete;
    ~TRelayDirection();

    // True while received bytes wait to be sent.
    bool Pending() const { return start < end || inPipe > 0; }
    // Moves bytes from one socket to the other until either would have to wait or a number of
    // receives is spent; true when anything moved or the source ended. Socket failures raise.
    bool Pump(TSocketHandle from, TSocketHandle to);
    // Frees the buffer while no byte waits in it.
    void ReleaseIdle();

private:
    // One receive into the buffer, or a send of what it holds; false when it must wait.
    bool CopyStep(TSocketHandle from, TSocketHandle to, bool& moved);
    // The same through the pipe, up to PipeFill bytes at a time (Linux).
    bool SpliceStep(TSocketHandle from, TSocketHandle to, bool& moved);
    // Gives the direction its pipe where the system splices; pipeRead stays -1 otherwise.
    void OpenPipe();
    // Closes the pipe, if any.
    void ClosePipe();
    // Result of a receive: marks readable and the end of the stream; false when it must wait.
    bool Received(ssize_t n);
    // After a failed send: true to try again, false when the peer is full; others raise.
    bool SendFailed();

public:
    char* buffer = nullptr;    // one receive's worth, held only while bytes flow
    int pipeRead = -1;         // kernel pipe that bulk data crosses without a copy, or -1 (always
                               // -1 where the system has no splice)
    int pipeWrite = -1;        // its writing end
    int inPipe = 0;            // bytes in the pipe not yet sent
    int start = 0;             // first byte not yet sent
    int end = 0;               // one past the last byte received
    bool sourceEnded = false;  // the sending side has closed its stream
    bool readable = true;      // a receive may find bytes without waiting
    bool writable = true;      // a send may go out without waiting
};

// Per-connection state of a relay, held in its thread's Data.
class TTcpMappedPortData : public TThreadData {
public:
    // Wakes the upstream connect or wait when the relay is ended from another thread.
    void Wake() override { Upstream.WakeBlocked(); }

    TTcpClient Upstream;       // the outgoing connection; closed when this object is freed
    std::string UpstreamHost;  // MappedHost when the client was accepted
    int UpstreamPort = 0;      // MappedPort when the client was accepted
    std::string UpstreamTag;   // MappedTag when the client was accepted
    std::vector<std::string> UpstreamFallbacks;  // MappedFallbacks when the client was accepted
    TRelayDirection ToUpstream;                  // client to upstream
    TRelayDirection ToClient;                    // upstream to client
    int stepsSincePoll = 0;                      // relay steps that found work without asking poll
    bool upstreamShut = false;  // the client's end of stream was passed on to the upstream
    bool clientShut = false;    // the upstream's end of stream was passed on to the client
    std::chrono::steady_clock::time_point lastMove;  // once one side ended: last byte moved
};

// Listener that relays each client to MappedHost:MappedPort as they stood after OnCreateThread.
class TTcpMappedPort : public TTcpListener {
public:
    // Closes every relay and waits for its thread.
    ~TTcpMappedPort() override;

    using UpstreamFailedEvent =
        std::function<void(TTcpServer* client, const TUpstreamFailure& failure)>;

    // Longest wait for an upstream to answer a connect. Mail clients give a server 30 to 60 s
    // before they give up; a server that answered none of the first five SYNs (sent over 15 s)
    // within 30 s is not reachable now, and the client learns it while it still listens.
    static constexpr int DefaultConnectTimeoutMs = 30000;

    std::string MappedHost;  // upstream for the client being accepted; set in OnCreateThread
    int MappedPort = 0;      // its port
    std::string MappedTag;   // the caller's word for how it was chosen; handed back on failure
    // Servers tried in turn, with MappedPort, when no address of MappedHost answers; each
    // server is given an equal share of what is left of the connect time limit.
    std::vector<std::string> MappedFallbacks;
    // Once one side has ended its stream, the longest silence of the other direction before
    // the relay ends. An SMTP client waits up to 10 minutes for the reply to the end of a
    // message (RFC 5321, 4.5.3.2), the longest wait of the protocol: a reply that comes
    // within it still reaches a client that has half-closed, and an upstream that never
    // answers nor closes frees its thread after it.
    static constexpr int DefaultHalfOpenIdleMs = 10 * 60 * 1000;

    int ConnectTimeoutMs = DefaultConnectTimeoutMs;  // limit of each upstream connect
    int HalfOpenIdleMs = DefaultHalfOpenIdleMs;      // see DefaultHalfOpenIdleMs
    // Connection thread, when the upstream cannot be reached; the client is still open (it may
    // be written to) and is closed afterwards.
    UpstreamFailedEvent OnUpstreamFailed;
    // Connection thread, once the upstream is connected through another address or server
    // than the first one tried, and for the next connection that the first choice serves
    // again; the relay goes on as usual.
    std::function<void(TTcpServer* client, const TUpstreamServed& served)> OnUpstreamServed;

    // Sets MappedHost (same as writing the field).
    void SetMappedHost(const std::string& host) { MappedHost = host; }
    // Sets MappedPort (same as writing the field).
    void SetMappedPort(int port) { MappedPort = port; }

    // Takes the upstream for the connection into its Data.
    void PrepareConnection(TTcpServerThread* thread) override;
    // OnConnect, then connects the upstream unless it is this relay itself.
    void OpenConnection(TTcpServerThread* thread) override;
    // Forwards what each side has and the other accepts; waits on both sockets in one poll
    // only when neither direction can move. A side's end of stream, once what it sent has gone
    // out, ends the writing to the other side; the relay ends when both directions have.
    bool ServeStep(TTcpServerThread* thread) override;

private:
    std::atomic<bool> servedByOther_{false};  // the last connection said fell back
};

}  // namespace courlane
