#include "mapped_port.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>

#include <cerrno>

namespace courlane {

namespace {

// True for 0.0.0.0, every 127.x address and every address of the machine's interfaces.
bool IsLocalAddress(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_ANY || (host >> 24) == 127) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* p = list; p != nullptr && !found; p = p->ifa_next) {
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET) {
            found = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr ==
                    address.s_addr;
        }
    }
    freeifaddrs(list);
    return found;
}

// One line for a failed socket call: its text with the line break made a comma.
std::string OneLine(const std::exception& e) {
    std::string text = e.what();
    const size_t cut = text.find("\r\n");
    if (cut != std::string::npos) {
        text.replace(cut, 2, cut + 2 < text.size() ? ", " : "");
    }
    return text;
}

}  // namespace

bool LeadsToEndpoint(const sockaddr_in& target, const sockaddr_in& endpoint) {
    if (target.sin_port != endpoint.sin_port) {
        return false;
    }
    // A connect to 0.0.0.0 reaches this machine itself.
    if (target.sin_addr.s_addr == endpoint.sin_addr.s_addr ||
        target.sin_addr.s_addr == INADDR_ANY) {
        return true;
    }
    return endpoint.sin_addr.s_addr == INADDR_ANY && IsLocalAddress(target.sin_addr);
}

TTcpMappedPort::~TTcpMappedPort() {
    // Connection threads call this object's overrides: end them before they disappear.
    Shutdown();
}

void TTcpMappedPort::PrepareConnection(TTcpServerThread* thread) {
    auto data = std::make_unique<TTcpMappedPortData>();
    data->UpstreamHost = MappedHost;
    data->UpstreamPort = MappedPort;
    data->UpstreamTag = MappedTag;
    thread->Data = std::move(data);
}

void TTcpMappedPort::OpenConnection(TTcpServerThread* thread) {
    TTcpListener::OpenConnection(thread);
    TTcpServer& client = *thread->Connection;
    auto& data = static_cast<TTcpMappedPortData&>(*thread->Data);
    if (!client.IsConnected()) {
        // Refused when it was accepted: nothing to relay, and no upstream to trouble.
        return;
    }
    data.Upstream.Host = data.UpstreamHost;
    data.Upstream.Port = data.UpstreamPort;
    TUpstreamFailure failure;
    try {
        const sockaddr_in target = data.Upstream.ResolveAddress();
        if (LeadsToEndpoint(target, ListenEndpoint())) {
            failure.kind = TUpstreamFailure::Kind::SelfLoop;
            char address[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &target.sin_addr, address, sizeof address);
            failure.reason = std::string("the upstream ") + address + ":" +
                             std::to_string(ntohs(target.sin_port)) +
                             " is this relay's own listening endpoint";
        } else {
            switch (data.Upstream.ConnectTo(target, ConnectTimeoutMs, client.SocketHandle())) {
                case TConnectEnd::Connected:
                    // A byte-for-byte relay must not hold back the last small segment of a reply.
                    data.Upstream.SetNoDelay();
                    client.SetNoDelay();
                    return;
                case TConnectEnd::TimedOut:
                    failure.kind = TUpstreamFailure::Kind::TimedOut;
                    failure.reason = "no answer from the upstream within " +
                                     std::to_string(ConnectTimeoutMs) + " ms";
                    break;
                case TConnectEnd::WatchGone:
                    failure.kind = TUpstreamFailure::Kind::ClientLeft;
                    failure.reason = "the client left while the upstream was being reached";
                    break;
            }
        }
    } catch (const ERangeError&) {
        failure.reason = "port " + std::to_string(data.UpstreamPort) + " is outside 1-65535";
    } catch (const std::exception& e) {
        failure.reason = OneLine(e);
    }
    failure.host = data.UpstreamHost;
    failure.port = data.UpstreamPort;
    failure.tag = data.UpstreamTag;
    if (OnUpstreamFailed) {
        try {
            OnUpstreamFailed(&client, failure);
        } catch (...) {
            // the client is closed below all the same
        }
    }
    client.Disconnect();
    throw ETcpException(failure.reason);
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
