// Command-line probe of the NetworkManager dial-up service, run by test_nm.py.
//   nm_probe <active|book> main     one call on the main thread
//   nm_probe <active|book> threads  four plain threads call at once; all must agree
//   nm_probe <active|book> repeat   one call on a new thread per line of input
// Prints the names one per line. Exit status: 0 success, 1 the call failed,
// 2 usage, 3 the threads disagreed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "dialup_service_nm.h"

namespace {

struct TResult {
    bool Ok = false;
    std::vector<std::string> Names;
    bool operator==(const TResult&) const = default;
};

TResult Run(courlane::TNmDialUpService& service, bool active) {
    TResult r;
    r.Ok = active ? service.ActiveConnections(r.Names) : service.PhoneBookEntries(r.Names);
    return r;
}

void Print(const TResult& r) {
    for (const std::string& n : r.Names) {
        std::cout << n << '\n';
    }
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 || (std::strcmp(argv[1], "active") != 0 && std::strcmp(argv[1], "book") != 0)) {
        std::cerr << "usage: nm_probe <active|book> <main|threads|repeat>\n";
        return 2;
    }
    const bool active = std::strcmp(argv[1], "active") == 0;
    const std::string mode = argv[2];
    courlane::TNmDialUpService service;

    if (mode == "main") {
        const TResult r = Run(service, active);
        Print(r);
        return r.Ok ? 0 : 1;
    }
    if (mode == "threads") {
        // The main thread blocks in join meanwhile, so no event loop runs anywhere.
        std::vector<TResult> results(4);
        std::vector<std::thread> threads;
        for (TResult& r : results) {
            threads.emplace_back([&service, &r, active] { r = Run(service, active); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (const TResult& r : results) {
            if (!(r == results[0])) {
                std::cerr << "threads disagree\n";
                return 3;
            }
        }
        Print(results[0]);
        return results[0].Ok ? 0 : 1;
    }
    if (mode == "repeat") {
        std::string line;
        while (std::getline(std::cin, line)) {
            TResult r;
            std::thread([&] { r = Run(service, active); }).join();
            std::cout << (r.Ok ? "ok" : "failed") << '\n';
            Print(r);
            std::cout << "--" << std::endl;
        }
        return 0;
    }
    std::cerr << "unknown mode " << mode << '\n';
    return 2;
}
