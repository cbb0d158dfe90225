/*
 * Table tests for the byte-string helpers: trimming, ASCII-only case folding, 32-bit integer
 * parsing with hexadecimal prefixes, removal of IPv6 brackets, strict dotted IPv4 checks, filling
 * of "%s" places, masking of control bytes, line splitting and port reading. Every helper works on
 * bytes, so text beyond ASCII is neither folded nor taken for blanks.
 */
#include "text_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace courlane {
namespace {

TEST(TextUtil, TrimRemovesBytesUpTo32OnlyAtTheEnds) {
    // Every byte from 0 to 32 goes at either end, NUL included, while the space inside stays.
    EXPECT_EQ(Trim(std::string("\x01\t a b \r\n\x20", 9)), "a b");
    EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
    EXPECT_EQ(Trim("\x7f"
                   "x\xa0"),
              "\x7f"
              "x\xa0");  // 127 and 160 are not blanks
    EXPECT_EQ(Trim(" \t\r\n"), "");
}

TEST(TextUtil, CompareTextFoldsAsciiLettersOnly) {
    EXPECT_EQ(CompareText("Port", "PORT"), 0);
    EXPECT_LT(CompareText("Port", "smtp"), 0);
    EXPECT_GT(CompareText("_a", "Z"), 0);  // "_" sorts after the upper-case letters
    EXPECT_LT(CompareText("ab", "ABC"), 0);
    EXPECT_LT(CompareText("z", "\xc3\xa9"), 0);      // bytes above 127 compare unsigned
    EXPECT_FALSE(SameText("\xc3\xa9", "\xc3\x89"));  // no folding outside ASCII
    EXPECT_EQ(UpperAscii("aZ\xc3\xa9-q"), "AZ\xc3\xa9-Q");
}

TEST(TextUtil, StrToInt32Table) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // No blanks are allowed around the number. "$", "0x", "x" and "X" mark hexadecimal, so "$19"
    // is 0x19 = 25. Hexadecimal up to 32 bits wraps, so "$FFFFFFFF" gives -1, while decimal must
    // fit int. A prefix or sign with no digits fails.
    const Case cases[] = {
        {" 25 ", std::nullopt},
        {"", std::nullopt},
        {"0", 0},
        {"25x", std::nullopt},
        {"$19", 25},
        {"0x19", 25},
        {"x19", 25},
        {"X19", 25},
        {"-25", -25},
        {"+7", 7},
        {"70000", 70000},
        {"2147483647", INT_MAX},
        {"2147483648", std::nullopt},
        {"-2147483648", INT_MIN},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$FFFFFFFF", -1},
        {"$100000000", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"-", std::nullopt},
        {"$1G", std::nullopt},
    };
    for (const Case& c : cases) {
        // Preset to 12345. The value is compared only on success, so what a failure leaves there
        // is not pinned.
        int value = 12345;
        const bool ok = StrToInt32(c.text, value);
        EXPECT_EQ(ok, c.value.has_value()) << '"' << c.text << '"';
        if (ok && c.value) {
            EXPECT_EQ(value, *c.value) << '"' << c.text << '"';
        }
    }
}

TEST(TextUtil, ServerHostTextTakesIPv6BracketsOff) {
    // Brackets come off only when both are present around an IPv6 address, as in the first two
    // cases. A bracketed host name or an empty pair stays as written, and blanks are trimmed
    // first.
    const std::pair<std::string, std::string> cases[] = {
        {"[2001:db8::25]", "2001:db8::25"},
        {" [::1] ", "::1"},
        {"2001:db8::25", "2001:db8::25"},
        {"smtp.example.net", "smtp.example.net"},
        {"\t192.0.2.1 ", "192.0.2.1"},
        {"[smtp.example.net]", "[smtp.example.net]"},
        {"[]", "[]"},
        {"[2001:db8::25", "[2001:db8::25"},
        {"", ""},
    };
    for (const auto& [text, host] : cases) {
        EXPECT_EQ(ServerHostText(text), host) << text;
    }
}

TEST(TextUtil, IsDottedIPv4Table) {
    // Only four decimal parts from 0 to 255 without leading zeros pass. Any extra byte (a NUL, CR,
    // tab, line break or space) fails, as do hexadecimal, a single number and a sign.
    const std::pair<std::string, bool> cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192.0.2.10", true},
        {"", false},
        {"localhost", false},
        {"::1", false},
        {"127.0.0", false},
        {"127.0.0.1.5", false},
        {"256.0.0.1", false},
        {"1234.0.0.1", false},
        {"127.0.0.01", false},  // a leading zero reads as octal elsewhere
        {"127..0.1", false},
        {"127.0.0.1.", false},
        {".127.0.0.1", false},
        {" 127.0.0.1", false},
        {"127.0.0.1 ", false},
        {"127.0.0.1\n6.6.6.6 bank.example", false},
        {"127.0.0.1\t", false},
        {std::string("127.0.0.1\0", 10), false},
        {"127.0.0.1\r", false},
        {"0x7f.0.0.1", false},
        {"2130706433", false},
        {"+1.2.3.4", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsDottedIPv4(text), valid) << text;
}

TEST(TextUtil, FillTextPlacesArgumentsInOrder) {
    const struct {
        const char* text;
        std::initializer_list<std::string_view> args;
        const char* filled;
    } cases[] = {
        {"on %s (%s)", {"127.0.0.1:25", "in use"}, "on 127.0.0.1:25 (in use)"},
        {"%s%s", {"a", "b"}, "ab"},
        {"%s and %s", {"one"}, "one and %s"},  // more places than arguments
        {"none", {"x", "y"}, "none"},          // more arguments than places
        {"%s!", {"%s"}, "%s!"},                // an argument is never filled again
        {"100%% %s", {"x"}, "100%% x"},        // only "%s" is a place
        {"", {"x"}, ""},
        {"%", {"x"}, "%"},
    };
    // Each "%s" takes the next argument in turn. Places left over stay "%s", extra arguments are
    // dropped, and inserted text is never scanned again, so a "%s" inside an argument stays
    // literal.
    for (const auto& c : cases)
        EXPECT_EQ(FillText(c.text, c.args), c.filled) << c.text;
}

TEST(TextUtil, VisibleBytesMarksControlBytesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"--verbose", "--verbose"},
        {"a\r\nb\tc", "a??b?c"},
        {std::string("x\0y", 3), "x?y"},
        {"\x1b[2J\x7f", "?[2J?"},
        {"caf\xc3\xa9 \x80", "caf\xc3\xa9 \x80"},  // bytes above 127 stay as they are
        {"", ""},
    };
    for (const auto& [text, visible] : cases)
        EXPECT_EQ(VisibleBytes(text), visible);
}

TEST(TextUtil, TextLinesEndAtCrLfOrCrLf) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\r\n\n\rb\n", {"a", "", "", "", "b"}},  // LF CR is two line ends
        {"\r\n", {""}},
        {std::string("x\0y\r\n", 5), {std::string("x\0y", 3)}},
    };
    // CR LF is one line end, and a lone CR or LF is one each. A final line end adds no empty line,
    // so "\r\n" gives one empty line and "" gives none.
    for (const auto& c : cases)
        EXPECT_EQ(TextLines(c.text), c.lines) << c.text;
}

TEST(TextUtil, UsablePortsAreOneTo65535) {
    const struct {
        const char* text;
        TPortText read;
        int value;  // the number read, -1 when there is none
    } cases[] = {
        {"0", TPortText::Unusable, 0},       {"1", TPortText::Usable, 1},
        {"65535", TPortText::Usable, 65535}, {"65536", TPortText::Unusable, 65536},
        {"-25", TPortText::Unusable, -25},   {" 587\t", TPortText::Usable, 587},
        {"$19", TPortText::Usable, 25},      {"", TPortText::Empty, -1},
        {" \r\n", TPortText::Empty, -1},     {"2 5", TPortText::NotANumber, -1},
        {"25x", TPortText::NotANumber, -1},  {"4294967296", TPortText::NotANumber, -1},
    };
    for (const auto& c : cases) {
        // Preset to -1. Empty and NotANumber leave it there, while any number that is read is
        // stored, even an unusable one such as 0 or 65536. Blanks around the text are trimmed, "$"
        // hexadecimal is read, and a value beyond 32 bits counts as NotANumber.
        int value = -1;
        EXPECT_EQ(ReadPortText(c.text, value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
}  // namespace courlane
