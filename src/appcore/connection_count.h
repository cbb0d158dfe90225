// The count of open relayed connections and the hint text that tells it (no Qt).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace courlane {

// Looks up a text of the current language by its key.
using LangTextFn = std::function<std::string(const std::string& key)>;

// Relayed connections that are open; the caller serialises every change (RouteLock).
class TConnectionCounter {
public:
    // One more connection is open; gives the new count.
    int32_t Connect() { return ++count_; }
    // One connection has closed; gives the new count.
    int32_t Disconnect() { return --count_; }
    // The current count.
    int32_t Count() const { return count_; }

private:
    int32_t count_ = 0;  // open connections
};

// The hint for count open connections: "TrayHint1" at 0, "TrayHintOne" at 1, otherwise
// "TrayHint4" with the count as decimal text in place of its first "%s".
std::string TrayHintText(int32_t count, const LangTextFn& langText);

}  // namespace courlane
