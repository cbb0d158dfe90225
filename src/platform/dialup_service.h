// The machine's network connections, as the dial-up routing sees them.
// Plain C++ so that the core can use it; the implementation for the
// platform lives beside it.
#pragma once

#include <string>
#include <vector>

namespace courlane {

class TDialUpService {
public:
    virtual ~TDialUpService() = default;
    // Names of the connections that are up, the primary one first. False when
    // the list cannot be read (no bus, no network manager, a failed call).
    virtual bool ActiveConnections(std::vector<std::string>& names) = 0;
    // Names of every stored connection profile (the phone book). False when
    // they cannot be read.
    virtual bool PhoneBookEntries(std::vector<std::string>& names) = 0;
    // Safe from any thread: the calls under way fail at once, and so do later ones (the
    // program is ending).
    virtual void Interrupt() {}
};

}  // namespace courlane
