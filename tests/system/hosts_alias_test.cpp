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
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string hosts = dir / "hosts";
        if (c.before) {
            WriteBytes(hosts, *c.before);
            test::Age(hosts);
        }
        const std::string old = test::FileIdentity(hosts);
        Messages messages;
        EXPECT_TRUE(SetHostsAlias(c.address, hosts, messages.Fn(), LangText)) << c.what;
        EXPECT_TRUE(messages.shown.empty()) << c.what;
        if (c.after) {
            EXPECT_EQ(ReadBytes(hosts), *c.after) << c.what;
        } else {
            EXPECT_EQ(ReadBytes(hosts), *c.before) << c.what;
            EXPECT_EQ(test::FileIdentity(hosts), old) << c.what;  // the same file, not written
        }
        EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"hosts"}) << c.what;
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
}

TEST(HostsAlias, UnreadableOrUncreatableFileShowsHostError) {
    TempDir dir;
    const std::string cases[] = {
        dir.Path(),             // a folder: reading fails
        dir / "missing/hosts",  // cannot be created
    };
    for (const std::string& path : cases) {
        Messages messages;
        EXPECT_FALSE(SetHostsAlias("127.0.0.1", path, messages.Fn(), LangText)) << path;
        EXPECT_EQ(messages.shown, std::vector<std::string>{"<HostError1>\r\n" + path});
    }
}

}  // namespace
}  // namespace courlane
