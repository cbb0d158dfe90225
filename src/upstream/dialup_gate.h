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

// Wraps a dial-up service. One list of active connections is read at a time: a caller that
// arrives meanwhile waits for it and takes its outcome. A failed list is remembered for a
// short while (callers then fail at once) and forgotten by the next list that succeeds.
// Interrupt releases every waiting caller at once, for the end of the program.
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
    // Passed on to the service as it is (read once, at start-up).
    bool PhoneBookEntries(std::vector<std::string>& names) override;
    void Interrupt() override;
    // Whether a caller would fail at once now: a failure remembered, or the end interrupted.
    bool FailsAtOnce();
    // The service itself, whose lists are not shared with the callers of this gate (a reader
    // that must not hand an old list to a connection: the menu's status line).
    TDialUpService& Service() { return *service_; }

private:
    std::unique_ptr<TDialUpService> service_;  // the network manager
    Clock::duration failureMemory_;            // how long a failure is remembered
    std::function<Clock::time_point()> now_;   // the clock
    std::mutex lock_;                          // guards the members below
    std::condition_variable finished_;         // a list ended, or Interrupt ran
    bool running_ = false;                     // a list is being read
    bool interrupted_ = false;                 // Interrupt has run
    uint64_t lists_ = 0;                       // lists read so far
    bool lastOk_ = false;                      // outcome of the last list
    std::vector<std::string> lastNames_;       // its names
    bool failed_ = false;                      // a failure is remembered
    Clock::time_point failedUntil_{};          // until then
};

}  // namespace courlane
