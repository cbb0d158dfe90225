// Test tool: one MX query, the exchange (or an empty line) on standard output.
// Usage: mx_query DOMAIN SERVER_HOST SERVER_PORT WAIT_MS [SERVER_HOST SERVER_PORT]...
// With more servers, they are asked in turn and every exchange goes out, blank-separated.
// The time the query took goes to standard error: "took_ms N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail_resolver.h"

int main(int argc, char** argv) {
    if (argc < 5 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s DOMAIN SERVER_HOST SERVER_PORT WAIT_MS [HOST PORT]...\n",
                     argv[0]);
        return 2;
    }
    std::vector<courlane::TDnsServer> servers;
    for (int i = 2; i < argc; i += i == 2 ? 3 : 2) {
        servers.push_back({argv[i], static_cast<uint16_t>(std::atoi(argv[i + 1]))});
    }
    const int waitMs = std::atoi(argv[4]);
    const auto start = std::chrono::steady_clock::now();
    std::string mx;
    if (servers.size() == 1) {
        mx = courlane::MailResolver(argv[1], servers.front(), waitMs);
    } else {
        for (const std::string& name : courlane::MailExchangers(argv[1], servers, waitMs))
            mx += (mx.empty() ? "" : " ") + name;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("%s\n", mx.c_str());
    // The query's own time, without the start of the process (slow under an emulator).
    std::fprintf(stderr, "took_ms %lld\n", static_cast<long long>(took.count()));
    return 0;
}
