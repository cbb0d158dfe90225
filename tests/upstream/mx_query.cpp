// Test tool: one MX query, the exchange (or an empty line) on standard output.
// Usage: mx_query DOMAIN SERVER_HOST SERVER_PORT WAIT_MS
// The time the query took goes to standard error: "took_ms N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail_resolver.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DOMAIN SERVER_HOST SERVER_PORT WAIT_MS\n", argv[0]);
        return 2;
    }
    courlane::TDnsServer server;
    server.host = argv[2];
    server.port = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto start = std::chrono::steady_clock::now();
    const std::string mx = courlane::MailResolver(argv[1], server, std::atoi(argv[4]));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("%s\n", mx.c_str());
    // The query's own time, without the start of the process (slow under an emulator).
    std::fprintf(stderr, "took_ms %lld\n", static_cast<long long>(took.count()));
    return 0;
}
