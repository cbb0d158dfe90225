// The dial-up service on Windows: the remote-access service's phone book and connections,
// and the networks that the Network List Manager knows (LAN and Wi-Fi).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialup_service.h"

namespace courlane {

// Each list is read on a thread of its own, which the caller waits for no longer than
// CallTimeoutMs or until Interrupt: a service that does not answer never holds a caller, and
// holds at most one thread, since no second one goes into the service while one is in it.
// Safe to call from any thread.
class TRasDialUpService : public TDialUpService {
public:
    // The longest wait for one list, in milliseconds.
    static constexpr int CallTimeoutMs = 2000;

    TRasDialUpService();
    ~TRasDialUpService() override;
    TRasDialUpService(const TRasDialUpService&) = delete;
    TRasDialUpService& operator=(const TRasDialUpService&) = delete;

    // The connected remote-access entries (RasEnumConnectionsW), then the names of the
    // connected networks. False when neither can be read.
    bool ActiveConnections(std::vector<std::string>& names) override;
    // The entries of the default phone book (RasEnumEntriesW), then the names of every
    // network the system knows. False when neither can be read.
    bool PhoneBookEntries(std::vector<std::string>& names) override;
    void Interrupt() override;

    // What one list is read with: gives false when it cannot be read.
    using TQuery = std::function<bool(std::vector<std::string>& names)>;
    // Runs query on a thread of its own and waits for it, for at most CallTimeoutMs in all or
    // until Interrupt; false when the query failed, ran out of time or was interrupted. While
    // an earlier query runs, it is waited for first (within the same time); while one runs
    // that has outlasted CallTimeoutMs, this call fails at once and query is not run.
    bool RunBounded(const TQuery& query, std::vector<std::string>& names);

private:
    struct TShared;
    // Shared with the threads that read the lists, which may outlive this object.
    std::shared_ptr<TShared> Shared;
};

}  // namespace courlane
