#include "mapped_port.h"

#include <poll.h>

#include <cerrno>

namespace courlane {

TTcpMappedPort::~TTcpMappedPort() {
    // Connection threads call this object's overrides: end them before they disappear.
    Shutdown();
}

void TTcpMappedPort::PrepareConnection(TTcpServerThread* thread) {
    auto data = std::make_unique<TTcpMappedPortData>();
    data->UpstreamHost = MappedHost;
    data->UpstreamPort = MappedPort;
    thread->Data = std::move(data);
}

void TTcpMappedPort::OpenConnection(TTcpServerThread* thread) {
    TTcpListener::OpenConnection(thread);
    auto& data = static_cast<TTcpMappedPortData&>(*thread->Data);
    data.Upstream.Host = data.UpstreamHost;
    data.Upstream.Port = data.UpstreamPort;
    data.Upstream.Connect();
    // A byte-for-byte relay must not hold back the last small segment of a reply.
    data.Upstream.SetNoDelay();
    thread->Connection->SetNoDelay();
}

bool TTcpMappedPort::ServeStep(TTcpServerThread* thread) {
    TTcpServer& client = *thread->Connection;
    TTcpClient& upstream = static_cast<TTcpMappedPortData&>(*thread->Data).Upstream;

    // A client closed before its first step (refused by OnCreateThread) has nothing to relay.
    bool clientReady = false;
    bool upstreamReady = false;
    if (client.IsConnected()) {
        clientReady = client.BufferedCount() > 0;
        upstreamReady = upstream.BufferedCount() > 0;
        if (!clientReady && !upstreamReady) {
            // One wait over both sockets tells which side is readable; no wait on a quiet side.
            pollfd fds[2] = {{client.SocketHandle(), POLLIN, 0},
                             {upstream.SocketHandle(), POLLIN, 0}};
            int rc;
            do {
                rc = ::poll(fds, 2, -1);
            } while (rc == -1 && errno == EINTR);
            if (rc > 0) {
                clientReady = fds[0].revents != 0;
                upstreamReady = fds[1].revents != 0;
            }
        }
    }
    try {
        if (clientReady) {
            upstream.Write(client.ReadAvailable());
        }
        if (upstreamReady) {
            client.Write(upstream.ReadAvailable());
        }
    } catch (...) {
        if (!upstream.IsConnected()) {
            client.Disconnect();
        }
        throw;
    }
    if (!upstream.IsConnected()) {
        client.Disconnect();
    }
    return true;
}

}  // namespace courlane
