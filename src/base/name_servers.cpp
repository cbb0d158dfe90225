/*
 * Parses resolv.conf text line by line and keeps the first word after each "nameserver" keyword,
 * without repeats. Blanks include "\r", so text with Windows line endings parses too.
 */
#include "name_servers.h"

#include <algorithm>

namespace courlane {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

std::vector<std::string> ResolvConfNameServers(std::string_view text) {
    std::vector<std::string> servers;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // After the last line this steps past the size, which ends the loop.
        start = end + 1;
        size_t i = 0;
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        constexpr std::string_view kKeyword = "nameserver";
        // Only a line whose first word is the keyword counts; "#nameserver" and other keywords are
        // skipped.
        if (line.substr(i, kKeyword.size()) != kKeyword)
            continue;
        i += kKeyword.size();
        if (i >= line.size() || !IsBlank(line[i]))
            continue;  // "nameservers", or the keyword alone
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        size_t j = i;
        while (j < line.size() && !IsBlank(line[j]) && line[j] != '#' && line[j] != ';')
            ++j;
        const std::string address(line.substr(i, j - i));
        // Repeats are found by a linear search, and each address keeps its first position.
        if (!address.empty() && std::find(servers.begin(), servers.end(), address) == servers.end())
            servers.push_back(address);
    }
    return servers;
}

}  // namespace courlane
