// A connection of the layer to a raw loopback listener, for the connection-layer tests.
#pragma once

#include "tcp.h"
#include "test_support.h"

namespace courlane::test {

// A client connected to a raw listener, with the server's end accepted.
struct Pair {
    RawListener listener;
    TTcpClient client;
    TSocketHandle server = kInvalidSocket;
    Pair() {
        client.Host = "127.0.0.1";
        client.Port = listener.port;
        client.Connect();
        server = listener.Accept();
    }
    ~Pair() {
        if (server != kInvalidSocket) {
            SocketClose(server);
        }
    }
};

}  // namespace courlane::test
