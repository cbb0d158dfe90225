// Records the message boxes a routine shows, in place of the real ones.
#pragma once

#include <string>
#include <vector>

#include "hosts_alias.h"

namespace courlane::test {

struct Messages {
    std::vector<std::string> shown;  // every text, in order
    TMessageFn Fn() {
        return [this](const std::string& text) { shown.push_back(text); };
    }
};

}  // namespace courlane::test
