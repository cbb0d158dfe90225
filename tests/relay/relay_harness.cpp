// Test and benchmark harness: a relay on 127.0.0.1 (port 0 unless given) to a fixed upstream.
//
//   relay_harness <upstream-host> <upstream-port> [--port N] [--quiet] [--nofile N]
//
// Prints the listening port, then "connect" and "disconnect" per event (unless --quiet),
// each line flushed. SIGTERM, SIGINT or end of standard input destroys the relay; "stopped"
// is printed once the destructor has returned.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "mapped_port.h"

namespace {

std::mutex gOutLock;  // one event line at a time

void Say(const char* line) {
    std::lock_guard lock(gOutLock);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s host port [--port N] [--quiet] [--nofile N]\n", argv[0]);
        return 2;
    }
    int listenPort = 0;
    bool quiet = false;
    long nofile = -1;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            listenPort = std::atoi(argv[++i]);
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--nofile" && i + 1 < argc) {
            nofile = std::atol(argv[++i]);
        }
    }
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = nofile >= 0 ? static_cast<rlim_t>(nofile) : lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    // Every thread inherits the blocked mask; the main thread takes the signals by signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int sigFd = signalfd(-1, &signals, SFD_CLOEXEC);

    auto relay = std::make_unique<courlane::TTcpMappedPort>();
    relay->BoundIP = "127.0.0.1";
    relay->Port = listenPort;
    std::string host = argv[1];
    int port = std::atoi(argv[2]);
    // The handler holds the relay itself, not the owning pointer that main resets.
    courlane::TTcpMappedPort* self = relay.get();
    relay->OnCreateThread = [self, host, port](courlane::TTcpServer*,
                                               courlane::TTcpServerThread*&) {
        self->MappedHost = host;
        self->MappedPort = port;
    };
    if (!quiet) {
        relay->OnConnect = [](courlane::TTcpServerThread*) { Say("connect"); };
        relay->OnDisconnect = [](courlane::TTcpServerThread*) { Say("disconnect"); };
    }
    try {
        relay->SetActive(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(relay->SocketHandle(), reinterpret_cast<sockaddr*>(&addr), &len);
    Say(std::to_string(ntohs(addr.sin_port)).c_str());

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sigFd, POLLIN, 0}};
    char buf[256];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (fds[0].revents != 0 && read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            break;
        }
    }
    relay.reset();
    Say("stopped");
    return 0;
}
