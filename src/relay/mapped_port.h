// The relay: every accepted client is connected to an upstream host and port chosen when it is
// accepted, and bytes are copied both ways, unchanged, until one side closes.
//
// Typical use:
//     TTcpMappedPort relay;
//     relay.BoundIP = "127.0.0.1";
//     relay.Port = 25;
//     relay.OnCreateThread = [&](TTcpServer* client, TTcpServerThread*&) {
//         relay.MappedHost = "smtp.example.net";  // or refuse: client->WriteLine(...);
//         relay.MappedPort = 587;                 //             client->Disconnect();
//     };
//     relay.OnConnect = ...;     // connection thread, before the upstream is tried
//     relay.OnDisconnect = ...;  // connection thread, once per OnConnect
//     relay.SetActive(true);     // raises the bind and listen errors
// Destroying the relay closes every open relay, waits for its thread, and returns.
#pragma once

#include <string>

#include "listener.h"
#include "tcp.h"

namespace courlane {

// Per-connection state of a relay, held in its thread's Data.
class TTcpMappedPortData : public TThreadData {
public:
    // Wakes the upstream connect or wait when the relay is ended from another thread.
    void Wake() override { Upstream.WakeBlocked(); }

    TTcpClient Upstream;       // the outgoing connection; closed when this object is freed
    std::string UpstreamHost;  // MappedHost when the client was accepted
    int UpstreamPort = 0;      // MappedPort when the client was accepted
};

// Listener that relays each client to MappedHost:MappedPort as they stood after OnCreateThread.
class TTcpMappedPort : public TTcpListener {
public:
    // Closes every relay and waits for its thread.
    ~TTcpMappedPort() override;

    std::string MappedHost;  // upstream for the client being accepted; set in OnCreateThread
    int MappedPort = 0;      // its port

    // Sets MappedHost (same as writing the field).
    void SetMappedHost(const std::string& host) { MappedHost = host; }
    // Sets MappedPort (same as writing the field).
    void SetMappedPort(int port) { MappedPort = port; }

    // Takes the upstream for the connection into its Data.
    void PrepareConnection(TTcpServerThread* thread) override;
    // OnConnect, then connects the upstream.
    void OpenConnection(TTcpServerThread* thread) override;
    // Waits on both sides at once and forwards what each readable side has.
    bool ServeStep(TTcpServerThread* thread) override;
};

}  // namespace courlane
