/*
 * Reads /etc/resolv.conf whole and parses it; a nonzero read result gives an empty list.
 */
#include "file_replace.h"
#include "name_servers.h"

namespace courlane {

std::vector<std::string> SystemNameServers() {
    std::string text;
    if (ReadWholeFile("/etc/resolv.conf", text) != 0)
        return {};
    return ResolvConfNameServers(text);
}

}  // namespace courlane
