// The settings tree as text, for the settings tests.
#pragma once

#include <string>

#include "data_node.h"

namespace courlane::test {

// The tree as its file would list it: "path=value" per node, depth first.
inline std::string Dump(const TDataNode& node, const std::string& prefix = "") {
    std::string out;
    for (int i = 0; i < node.Count(); ++i) {
        const TDataNode& c = *node.GetChild(i);
        out += prefix + c.Name() + "=" + c.Value() + "\n";
        out += Dump(c, prefix + c.Name() + ".");
    }
    return out;
}

}  // namespace courlane::test
