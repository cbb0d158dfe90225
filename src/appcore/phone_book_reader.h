// The phone book read on a thread of its own, so that a slow network manager never holds up
// the user-interface thread: the list is handed over to that thread's next pass.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_view.h"

namespace courlane {

class TDialUpService;

//     reader.Read();                   // the window opens
//     if (auto entries = reader.Take())  // in the pass asked for once the list came
//         ...;
class TPhoneBookReader {
public:
    // dialUp and ui outlive this object; dialUp is safe from any thread.
    TPhoneBookReader(TDialUpService& dialUp, TUiThread& ui);
    // Waits for the read under way (Stop).
    ~TPhoneBookReader();
    TPhoneBookReader(const TPhoneBookReader&) = delete;
    TPhoneBookReader& operator=(const TPhoneBookReader&) = delete;

    // Starts a read, and asks for a pass once it ended; while one is under way, that one
    // serves (user-interface thread).
    void Read();
    // The entries the last read brought, once; nothing while none came, or when the phone
    // book could not be read (user-interface thread).
    std::optional<std::vector<std::string>> Take();
    // Waits for the read under way, once the dial-up service was interrupted; no read starts
    // after it (shutdown).
    void Stop();

private:
    TDialUpService& dialUp_;  // the network manager, behind its gate
    TUiThread& ui_;           // asked for a pass
    std::thread worker_;      // the read; joined by Read and Stop (user-interface thread)
    std::mutex lock_;         // guards the members below
    bool busy_ = false;       // worker_ reads
    bool stopped_ = false;    // Stop has run
    std::optional<std::vector<std::string>> entries_;  // the list read, not yet taken
};

}  // namespace courlane
