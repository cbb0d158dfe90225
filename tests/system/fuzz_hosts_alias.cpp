// libFuzzer entry: the hosts-line handling. The input's first line is the listen
// address, the rest the hosts file. The address check must agree with the C library's
// dotted-quad reader; the rewrite may change only the alias line (or append it), must
// leave every other line's bytes, and a second pass must find nothing to do. The same text
// as a file's bytes, whatever mark they open with, must keep that mark and need nothing
// more after one rewrite. The name an address has in the file is one whole field of a line of
// the file's text (its bytes decoded).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts_alias.h"
#include "text_encoding.h"
#include "text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string address = input.substr(0, newline);
    const std::string text = newline == std::string::npos ? "" : input.substr(newline + 1);

    in_addr parsed{};
    const bool valid = courlane::IsDottedIPv4(address);
    if (address.find('\0') == std::string::npos &&
        valid != (inet_pton(AF_INET, address.c_str(), &parsed) == 1)) {
        __builtin_trap();
    }
    // The name of any address is one whole field of a line: no blank, no comment, no line end.
    const std::string name = courlane::HostsNameOf(text, address);
    std::string shown;
    courlane::TTextEncoding shownAs = courlane::TTextEncoding::Plain;
    if (!name.empty() &&
        (name.find_first_of(" \t\v\f#\r\n") != std::string::npos ||
         !courlane::DecodeText(text, shown, shownAs) || shown.find(name) == std::string::npos))
        __builtin_trap();
    if (!valid)
        return 0;

    std::string rewritten, twice, decoded;
    courlane::TTextEncoding was = courlane::TTextEncoding::Plain;
    courlane::TTextEncoding is = courlane::TTextEncoding::Plain;
    const bool whole = courlane::DecodeText(text, decoded, was);
    const courlane::THostsChange change = courlane::AliasHostsBytes(text, address, rewritten);
    if (whole != (change != courlane::THostsChange::Unreadable))
        __builtin_trap();
    if (change == courlane::THostsChange::Rewrite &&
        (!courlane::DecodeText(rewritten, decoded, is) || is != was ||
         courlane::AliasHostsBytes(rewritten, address, twice) != courlane::THostsChange::None))
        __builtin_trap();

    std::string out;
    const std::vector<std::string> before = courlane::TextLines(text);
    const std::string aliasLine = address + "\tcourlane";
    size_t firstAlias = 0;
    while (firstAlias < before.size() && !courlane::IsAliasLine(before[firstAlias]))
        ++firstAlias;
    if (!courlane::AliasHostsText(text, address, out)) {
        // Only an alias line whose first field is the address needs nothing.
        if (firstAlias == before.size())
            __builtin_trap();
        const std::string& line = before[firstAlias];
        const size_t start = line.find_first_not_of(" \t\v\f");
        const size_t end = line.find_first_of(" \t\v\f#", start);
        if (start == std::string::npos || line.substr(start, end - start) != address)
            __builtin_trap();
        return 0;
    }
    const std::vector<std::string> after = courlane::TextLines(out);
    std::vector<std::string> expected = before;
    if (firstAlias == before.size())
        expected.push_back(aliasLine);
    else
        expected[firstAlias] = aliasLine;
    std::string again;
    if (after != expected || out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0 ||
        courlane::AliasHostsText(out, address, again)) {
        __builtin_trap();
    }
    return 0;
}
