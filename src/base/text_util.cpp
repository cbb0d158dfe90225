/*
 * ASCII-only helpers that work on raw bytes: trimming, case folding, comparison, line splitting,
 * strict integer and port parsing, IPv4 and host checks, placeholder filling and control-byte
 * masking. Fold is the one case rule under UpperAscii and CompareText, so both treat only a to z
 * as lower case. ReadPortText trims with Trim and then parses with StrToInt32.
 */
#include "text_util.h"

#include <cstdint>

namespace courlane {

namespace {

// Only a to z are raised. Bytes 128 and above pass unchanged, so UTF-8 sequences are never
// altered.
unsigned char Fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

}  // namespace

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // The cast keeps bytes 128 and above from turning negative and being trimmed as blanks.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}

std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return r;
}

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        // Example: "abc" against "ABD" folds to C and D at index 2 and gives -1.
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // A shorter text that matches the other's prefix sorts first, so "ab" comes before "abc".
    return a.size() < b.size() ? -1 : 1;
}

std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(std::string(text.substr(start, i - start)));
        // A CR directly followed by LF counts as one line end, so "a\r\nb\n" gives "a" and "b",
        // while "\n\n" gives two empty lines.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A text that ends in a line end adds no empty last line.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

bool StrToInt32(std::string_view s, int& value) {
    size_t i = 0;
    if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        i = 1;
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        i = 2;
    }
    if (i > 0) {  // hexadecimal: the 32 bits as written, so $FFFFFFFF is -1
        // A prefix with no digits, as in "$" or "0x", is not a number.
        if (i == s.size())
            return false;
        uint64_t v = 0;
        for (; i < s.size(); ++i) {
            const int d = HexDigit(s[i]);
            if (d < 0)
                return false;
            v = v * 16 + static_cast<uint64_t>(d);
            // The check runs after each digit, so the 64-bit sum never grows past 36 bits.
            if (v > 0xFFFFFFFFull)
                return false;
        }
        // Example: "$FFFFFFFF" gives 4294967295, which as 32 bits is -1.
        value = static_cast<int>(static_cast<uint32_t>(v));
        return true;
    }
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
        // 2147483648 is let through here only so that "-2147483648" can be read. Without a minus
        // sign it fails below.
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    if (v > 2147483647LL || v < -2147483648LL)
        return false;
    value = static_cast<int>(v);
    return true;
}

TPortText ReadPortText(std::string_view text, int& value) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return TPortText::Empty;
    int number = 0;
    if (!StrToInt32(trimmed, number))
        return TPortText::NotANumber;
    value = number;
    // value is set even for Unusable, so "70000" gives Unusable with value 70000.
    return number >= 1 && number <= kMaxPort ? TPortText::Usable : TPortText::Unusable;
}

std::string ServerHostText(std::string_view text) {
    std::string host = Trim(text);
    // The colon test leaves a bracketed text without one, such as "[name]", whole. "[]" is too
    // short to change.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        host.find(':') != std::string::npos)
        host = host.substr(1, host.size() - 2);
    return host;
}

bool IsDottedIPv4(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    for (;;) {
        const size_t start = i;
        int value = 0;
        // At most three digits are taken, so "1234" stops after "123" and then fails on a "4" that
        // is not a full stop.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        const size_t digits = i - start;
        // "0" is accepted, but "01" is not.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        if (++parts == 4)
            return i == text.size();
        if (i == text.size() || text[i] != '.')
            return false;
        ++i;
    }
}

std::string FillText(std::string_view text, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    size_t from = 0;
    // The search runs over text, not over out, so a "%s" inside an argument is copied as is. With
    // "%s-%s" and one argument, the second "%s" stays.
    for (size_t at; arg != args.end() && (at = text.find("%s", from)) != std::string_view::npos;
         ++arg) {
        out.append(text.substr(from, at - from));
        out.append(*arg);
        from = at + 2;
    }
    out.append(text.substr(from));
    return out;
}

std::string VisibleBytes(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 128 and above are kept, so UTF-8 text passes unchanged.
        visible += (byte < 32 || byte == 127) ? '?' : c;
    }
    return visible;
}

}  // namespace courlane
