// Records the message boxes a routine shows, in place of the real ones; a text table.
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

// A text table that gives each key between angle brackets.
inline std::string LangText(const std::string& key) {
    return "<" + key + ">";
}

}  // namespace courlane::test
