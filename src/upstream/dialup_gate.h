// The network connections, read so that a stalled network manager never makes clients queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dialup_service.h"

namespace courlane {

// Wraps a dial-up service. Each of its two lists (the active connections, the phone book) is
// read once at a time: a caller that arrives meanwhile waits for the read under way and takes
// its outcome. A failed list is remembered for a short while (callers then fail at once) and
// forgotten by the next read of it that succeeds. Interrupt releases every waiting caller at
// once, for the end of the program.
//
//     TDialUpGate gate(std::make_unique<TNmDialUpService>());
//     gate.ActiveConnections(names);  // any thread
//     gate.Interrupt();               // shutdown
class TDialUpGate : public TDialUpService {
public:
    using Clock = std::chrono::steady_clock;
    // How long a failed list is remembered.
    static constexpr std::chrono::seconds FailureMemory{5};

    explicit TDialUpGate(std::unique_ptr<TDialUpService> service,
                         Clock::duration failureMemory = FailureMemory,
                         std::function<Clock::time_point()> now = &Clock::now);
    TDialUpGate(const TDialUpGate&) = delete;
    TDialUpGate& operator=(const TDialUpGate&) = delete;

    bool ActiveConnections(std::vector<std::string>& names) override;
    bool PhoneBookEntries(std::vector<std::string>& names) override;
    void Interrupt() override;
    // Whether a caller would fail at once now: a failure remembered, or the end interrupted.
    bool FailsAtOnce();
    // The service itself, whose lists are not shared with the callers of this gate (a reader
    // that must not hand an old list to a connection: the menu's status line).
    TDialUpService& Service() { return *service_; }

private:
    // The state of one of the lists, under lock_.
    struct TList {
        bool running = false;                // a read is under way
        uint64_t reads = 0;                  // reads ended so far
        bool lastOk = false;                 // outcome of the last read
        std::vector<std::string> lastNames;  // its names
        bool failed = false;                 // a failure is remembered
        Clock::time_point failedUntil{};     // until then
    };
    // One caller's read of list, which read asks of the service.
    bool Read(TList& list, std::vector<std::string>& names,
              const std::function<bool(std::vector<std::string>&)>& read);

    std::unique_ptr<TDialUpService> service_;  // the network manager
    Clock::duration failureMemory_;            // how long a failure is remembered
    std::function<Clock::time_point()> now_;   // the clock
    std::mutex lock_;                          // guards the members below
    std::condition_variable finished_;         // a read ended, or Interrupt ran
    bool interrupted_ = false;                 // Interrupt has run
    TList active_;                             // the active connections
    TList book_;                               // the phone book
};

}  // namespace courlane
