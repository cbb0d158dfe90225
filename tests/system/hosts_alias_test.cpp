/*
 * Checks the hosts alias functions against tables of before and after bytes, where each case
 * carries a description that is printed when it fails. SetHostsAlias runs on real files in a fresh
 * temporary folder, and AppendAliasLine, RemoveExactLine and HostsNameOf run on strings. Messages
 * go to a recording callback, and LangText turns each key into bracketed text, so an expected
 * message can be written out in full. The file cases also check two more things: no other file is
 * left in the folder, and a file that needs no change is never written.
 */
#include "hosts_alias.h"

#include <gtest/gtest.h>

#include <optional>

#include "recorded_messages.h"
#include "test_support.h"

namespace courlane {
namespace {

using test::LangText;
using test::Messages;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// ASCII text as UTF-16 after its mark, little- or big-endian.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    // FF FE is the little-endian byte order mark and FE FF the big-endian one. Each byte then
    // becomes a two-byte unit whose zero byte follows it (LE) or precedes it (BE), so "a" in LE
    // gives FF FE 61 00.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Each input byte is taken as one code unit, so the input must be ASCII, as the name says.
    for (const char c : ascii) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

TEST(HostsAlias, LinesAfterTheCall) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: no file
        const char* address;
        std::optional<std::string> after;  // none: file not written
    };
    const Case cases[] = {
        {"no file", std::nullopt, "127.0.0.1", "127.0.0.1\tcourlane\r\n"},
        {"empty file", "", "127.0.0.1", "127.0.0.1\tcourlane\r\n"},
        {"line already right", "127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n", "127.0.0.1",
         std::nullopt},
        {"another address", "127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n::1\tip6\r\n",
         "192.0.2.7", "127.0.0.1\tlocalhost\r\n192.0.2.7\tcourlane\r\n::1\tip6\r\n"},
        {"a comment naming the word is no alias line",
         "# courlane alias\r\n127.0.0.1\tcourlane\r\n", "127.0.0.1", std::nullopt},
        {"commented-out alias line", "#10.0.0.9 courlane\n", "10.0.0.1",
         "#10.0.0.9 courlane\r\n10.0.0.1\tcourlane\r\n"},
        {"names that only contain the word stay",
         "10.0.0.5 nas.courlane.lan courlane-nas\n192.168.1.20 courlane-pc mycourlanex\n",
         "127.0.0.1",
         "10.0.0.5 nas.courlane.lan courlane-nas\r\n192.168.1.20 courlane-pc mycourlanex\r\n"
         "127.0.0.1\tcourlane\r\n"},
        {"the word among other names, a comment after it",
         "127.0.0.1 localhost  courlane\t# relay\n", "127.0.0.1", std::nullopt},
        {"a comment right after the name", "10.0.0.9 courlane#old\n", "10.0.0.1",
         "10.0.0.1\tcourlane\r\n"},
        {"the word in the comment only", "10.0.0.9 mail # courlane\n", "10.0.0.1",
         "10.0.0.9 mail # courlane\r\n10.0.0.1\tcourlane\r\n"},
        {"other letter case is no marker", "127.0.0.1\tCourlane\r\n", "127.0.0.1",
         "127.0.0.1\tCourlane\r\n127.0.0.1\tcourlane\r\n"},
        {"an address that only begins with the right one", "127.0.0.10\tcourlane\n", "127.0.0.1",
         "127.0.0.1\tcourlane\r\n"},
        {"the right one as a prefix of the line", "127.0.0.1courlane x courlane\n", "127.0.0.1",
         "127.0.0.1\tcourlane\r\n"},
        {"the word as the address field", "courlane\r\n", "127.0.0.1",
         "courlane\r\n127.0.0.1\tcourlane\r\n"},
        {"every line end becomes CR LF", "a\nb\r\nc\rd", "10.0.0.1",
         "a\r\nb\r\nc\r\nd\r\n10.0.0.1\tcourlane\r\n"},
        {"empty lines and LF CR kept as lines", "a\n\r\n\n\rb\n", "10.0.0.1",
         "a\r\n\r\n\r\n\r\nb\r\n10.0.0.1\tcourlane\r\n"},
        {"other bytes untouched", std::string("x\0y\xff \t\r\n", 8), "10.0.0.1",
         std::string("x\0y\xff \t\r\n10.0.0.1\tcourlane\r\n", 27)},
        {"only the first marked line changes", "1.1.1.1 courlane\n2.2.2.2 courlane\n", "3.3.3.3",
         "3.3.3.3\tcourlane\r\n2.2.2.2 courlane\r\n"},
        {"a UTF-8 mark is no part of the first line",
         "\xEF\xBB\xBF"
         "127.0.0.1\tcourlane\r\n",
         "127.0.0.1", std::nullopt},
        {"a UTF-8 mark stays",
         "\xEF\xBB\xBF"
         "10.0.0.9\tcourlane\n",
         "10.0.0.1",
         "\xEF\xBB\xBF"
         "10.0.0.1\tcourlane\r\n"},
        {"UTF-16 LE stays UTF-16 LE", Utf16("127.0.0.1 localhost\r\n", false), "10.0.0.1",
         Utf16("127.0.0.1 localhost\r\n10.0.0.1\tcourlane\r\n", false)},
        {"UTF-16 BE stays UTF-16 BE", Utf16("127.0.0.1 localhost\r\n", true), "10.0.0.1",
         Utf16("127.0.0.1 localhost\r\n10.0.0.1\tcourlane\r\n", true)},
        {"a right line in UTF-16", Utf16("::1 ip6\r\n10.0.0.1 courlane\r\n", false), "10.0.0.1",
         std::nullopt},
        {"other UTF-16 units untouched",
         std::string("\xFF\xFE\x3D\xD8\x00\xDE\x3D\xD8\r\0\n\0", 12), "10.0.0.1",
         std::string("\xFF\xFE\x3D\xD8\x00\xDE\x3D\xD8\r\0\n\0", 12) +
             Utf16("10.0.0.1\tcourlane\r\n", false).substr(2)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string hosts = dir / "hosts";
        if (c.before) {
            WriteBytes(hosts, *c.before);
            test::Age(hosts);
        }
        // The identity is taken before the call so the cases that expect no write can show the
        // file was not replaced, not only that its bytes match.
        const std::string old = test::FileIdentity(hosts);
        Messages messages;
        EXPECT_TRUE(SetHostsAlias(c.address, hosts, messages.Fn(), LangText)) << c.what;
        // No case shows a message, whether or not it writes.
        EXPECT_TRUE(messages.shown.empty()) << c.what;
        if (c.after) {
            EXPECT_EQ(ReadBytes(hosts), *c.after) << c.what;
        } else {
            // Every case with no expected result has a before text, so this dereference always has
            // a value.
            EXPECT_EQ(ReadBytes(hosts), *c.before) << c.what;
            EXPECT_EQ(test::FileIdentity(hosts), old) << c.what;  // the same file, not written
        }
        // Only "hosts" may remain, so a rewrite leaves no temporary or backup file behind.
        EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"hosts"}) << c.what;
    }
}

// Unlike SetHostsAlias, AppendAliasLine keeps every byte and line end as it is. It only adds CR LF
// after a last line that has no end; a bare CR counts as an end. kOther is decided by the first
// line that names courlane, even when a later line has the right address.
TEST(HostsAlias, InstallationAppendsOnlyWithoutAnAliasLine) {
    struct Case {
        const char* what;
        std::string before;
        TInstallAlias result;
        std::string after;  // what the installation writes, when it adds the line
    };
    const std::string line = "127.0.0.1\tcourlane\r\n";
    const Case cases[] = {
        {"empty", "", TInstallAlias::kAdded, line},
        {"every byte kept, LF and 8-bit text", "a\n\xe9t\xe9\r\n", TInstallAlias::kAdded,
         "a\n\xe9t\xe9\r\n" + line},
        {"a last line without its end", "a\r\nb", TInstallAlias::kAdded, "a\r\nb\r\n" + line},
        {"a last bare CR ends the line", "a\r", TInstallAlias::kAdded, "a\r" + line},
        {"a NUL byte is a byte", std::string("x\0y", 3), TInstallAlias::kAdded,
         std::string("x\0y\r\n", 5) + line},
        {"other case or a comment names nothing", "1.2.3.4 Courlane # courlane\n",
         TInstallAlias::kAdded, "1.2.3.4 Courlane # courlane\n" + line},
        {"right already", "# x\n127.0.0.1  localhost courlane\n", TInstallAlias::kRight, ""},
        {"another address is the administrator's", "10.0.0.9 courlane\n127.0.0.1\tcourlane\n",
         TInstallAlias::kOther, ""},
        {"an address that only begins with ours", "127.0.0.10 courlane\n", TInstallAlias::kOther,
         ""},
    };
    for (const Case& c : cases) {
        // The sentinel shows that out is assigned only when the result is kAdded.
        std::string out = "untouched";
        EXPECT_EQ(AppendAliasLine(c.before, "127.0.0.1", out), c.result) << c.what;
        EXPECT_EQ(out, c.result == TInstallAlias::kAdded ? c.after : "untouched") << c.what;
    }
}

// Only the first line that is byte-for-byte equal is removed, together with its own end (CR LF,
// LF, CR or none). Every other line's end is left alone. In the bare CR case, line+"\r" is one
// whole line, so the copy ending in CR LF stays.
TEST(HostsAlias, RemovesTheFirstExactLineWithItsEnd) {
    struct Case {
        const char* what;
        std::string before;
        std::optional<std::string> after;  // none: no such line
    };
    const std::string line = "127.0.0.1\tcourlane";
    const Case cases[] = {
        {"alone", line + "\r\n", ""},
        {"between others, their ends kept", "a\n" + line + "\r\nb\rc", "a\nb\rc"},
        {"its end LF, CR, or none", line + "\nx\n", "x\n"},
        {"a bare CR", line + "\r" + line + "\r\n", line + "\r\n"},
        {"last without an end", "a\r\n" + line, "a\r\n"},
        {"only the first of two", line + "\r\n" + line + "\r\n", line + "\r\n"},
        {"a line that holds more is not it", line + " # mine\r\n# " + line + "\r\n", std::nullopt},
        {"other blanks are not it", "127.0.0.1 courlane\r\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // The sentinel shows that out is written only when a line was removed.
        std::string out = "untouched";
        EXPECT_EQ(RemoveExactLine(c.before, line, out), c.after.has_value()) << c.what;
        EXPECT_EQ(out, c.after.value_or("untouched")) << c.what;
    }
}

TEST(HostsAlias, NameOfAnAddressIsTheFirstNameOfItsFirstLine) {
    const std::string hosts =
        "127.0.0.1\tlocalhost\r\n"
        "# 198.51.100.7 commented.example\n"
        "198.51.100.70\tlonger.example\n"
        "  198.51.100.7  client.isp.test client # the public one\n"
        "198.51.100.7\tsecond.example\n"
        "2001:db8::7 six.example\n"
        "192.0.2.9\n";
    const std::pair<std::string, std::string> cases[] = {
        {"198.51.100.7", "client.isp.test"},
        {"127.0.0.1", "localhost"},
        {"2001:db8::7", "six.example"},
        {"198.51.100", ""},
        {"192.0.2.9", ""},
        {"203.0.113.1", ""},
    };
    for (const auto& [address, name] : cases) {
        EXPECT_EQ(HostsNameOf(hosts, address), name) << address;
    }
    // As an editor may save it: behind a UTF-8 mark, or in UTF-16 with its mark.
    const std::string one = "198.51.100.7 client.isp.test\r\n";
    // The same line in all three encodings must give the same name. The failure message prints the
    // size because the raw bytes may not print.
    for (const std::string& bytes :
         {std::string("\xEF\xBB\xBF") + one, Utf16(one, false), Utf16(one, true)})
        EXPECT_EQ(HostsNameOf(bytes, "198.51.100.7"), "client.isp.test") << bytes.size();
}

// Each failure shows exactly one message: the bracketed HostError1 key, CR LF, then the path.
TEST(HostsAlias, UnreadableOrUncreatableFileShowsHostError) {
    TempDir dir;
    WriteBytes(dir / "odd", Utf16("127.0.0.1 localhost\r\n", false) + "x");
    const std::string cases[] = {
        dir.Path(),             // a folder: reading fails
        dir / "missing/hosts",  // cannot be created
        dir / "odd",            // UTF-16 ending in half a unit: left as it is
    };
    for (const std::string& path : cases) {
        Messages messages;
        EXPECT_FALSE(SetHostsAlias("127.0.0.1", path, messages.Fn(), LangText)) << path;
        EXPECT_EQ(messages.shown, std::vector<std::string>{"<HostError1>\r\n" + path});
    }
    // The UTF-16 file with a trailing odd byte stays byte-for-byte unchanged.
    EXPECT_EQ(ReadBytes(dir / "odd"), Utf16("127.0.0.1 localhost\r\n", false) + "x");
}

}  // namespace
}  // namespace courlane
