#include "hosts_alias.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "recorded_messages.h"
#include "test_support.h"

namespace courlane {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

using test::Messages;

std::string LangText(const std::string& key) {
    return "<" + key + ">";
}

// Puts the file's modification time in the past, so that a rewrite shows.
void Age(const std::string& path) {
    const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

struct StatOf {
    explicit StatOf(const std::string& path) { ok = ::stat(path.c_str(), &st) == 0; }
    bool ok;
    struct stat st {};
};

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
            Age(hosts);
        }
        const StatOf old(hosts);
        Messages messages;
        EXPECT_TRUE(SetHostsAlias(c.address, hosts, messages.Fn(), LangText)) << c.what;
        EXPECT_TRUE(messages.shown.empty()) << c.what;
        const StatOf now(hosts);
        if (c.after) {
            EXPECT_EQ(ReadBytes(hosts), *c.after) << c.what;
        } else {
            EXPECT_EQ(ReadBytes(hosts), *c.before) << c.what;
            EXPECT_EQ(now.st.st_mtim.tv_sec, old.st.st_mtim.tv_sec) << c.what;
            EXPECT_EQ(now.st.st_ino, old.st.st_ino) << c.what;
        }
        EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"hosts"}) << c.what;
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

TEST(HostsAlias, RewriteKeepsModeOwnerAndSymbolicLink) {
    TempDir dir;
    const std::string real = dir / "hosts.real";
    WriteBytes(real, "127.0.0.1\tlocalhost\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
    }
    const std::string link = dir / "hosts";
    ASSERT_EQ(::symlink("hosts.real", link.c_str()), 0);

    Messages messages;
    ASSERT_TRUE(SetHostsAlias("127.0.0.2", link, messages.Fn(), LangText));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(ReadBytes(real), "127.0.0.1\tlocalhost\r\n127.0.0.2\tcourlane\r\n");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
}

TEST(HostsAlias, UserWhoCannotGiveTheFileAwayWritesIntoIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chown(dir.Path().c_str(), 1234, 1234), 0);
    const std::string hosts = dir / "hosts";
    WriteBytes(hosts, "127.0.0.1\tlocalhost\n");
    ASSERT_EQ(::chown(hosts.c_str(), 5678, 5678), 0);
    ASSERT_EQ(::chmod(hosts.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // user 1234 may write the folder and the file, but not chown
        if (::setgid(1234) != 0 || ::setuid(1234) != 0)
            ::_exit(3);
        const bool ok = SetHostsAlias(
            "127.0.0.1", hosts, [](const std::string&) { ::_exit(4); }, LangText);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(hosts), "127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n");
    const StatOf now(hosts);
    EXPECT_EQ(now.st.st_uid, 5678u);
    EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"hosts"});
}

TEST(HostsAlias, WriteProtectedFile) {
    const std::string reason = test::EnterPrivateMounts();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    const std::string hosts = dir / "hosts";

    WriteBytes(hosts, "127.0.0.1\tlocalhost\r\n");
    std::string err = test::MountReadOnly(dir.Path());
    if (!err.empty())
        GTEST_SKIP() << err;
    Messages messages;
    EXPECT_FALSE(SetHostsAlias("127.0.0.1", hosts, messages.Fn(), LangText));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(ReadBytes(hosts), "127.0.0.1\tlocalhost\r\n");

    // With its line already right, nothing needs writing.
    ASSERT_EQ(::umount2(dir.Path().c_str(), MNT_DETACH), 0);
    WriteBytes(hosts, "127.0.0.1\tcourlane\r\n");
    ASSERT_EQ(test::MountReadOnly(dir.Path()), "");
    EXPECT_TRUE(SetHostsAlias("127.0.0.1", hosts, messages.Fn(), LangText));
    EXPECT_TRUE(messages.shown.empty());
}

TEST(HostsAlias, AliasCanFollowAnAddressOnlyWhereItNeedsNoChangeOrMayBeWritten) {
    const std::string reason = test::EnterPrivateMounts();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    const std::string hosts = dir / "hosts";
    WriteBytes(hosts, "127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n");
    const struct {
        const char* address;
        bool writable, missing, follows;
    } cases[] = {
        {"127.0.0.9", true, false, true},   {"127.0.0.9", true, true, true},
        {"127.0.0.1", false, false, true},  // the line is right already
        {"127.0.0.9", false, false, false}, {"127.0.0.9", false, true, false},
        {"localhost", false, false, true},  // never reaches the file
    };
    for (const auto& c : cases) {
        const std::string path = c.missing ? dir / "missing" : hosts;
        if (!c.writable) {
            ASSERT_EQ(test::MountReadOnly(dir.Path()), "");
        }
        EXPECT_EQ(AliasCanFollow(c.address, path), c.follows)
            << c.address << (c.writable ? " writable" : " read-only")
            << (c.missing ? " missing" : "");
        if (!c.writable) {
            ASSERT_EQ(::umount2(dir.Path().c_str(), MNT_DETACH), 0);
        }
    }
    EXPECT_EQ(AliasLine("127.0.0.9"), "127.0.0.9\tcourlane");
}

TEST(HostsAlias, FileThatIsAMountPointIsRewrittenInPlace) {
    const std::string reason = test::EnterPrivateMounts();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    const std::string source = dir / "hosts.source";
    const std::string hosts = dir / "hosts";
    WriteBytes(source, "127.0.0.1\tlocalhost\n10.9.9.9\tcourlane\n");
    WriteBytes(hosts, "");
    if (::mount(source.c_str(), hosts.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "bind mount: " << std::strerror(errno);
    }
    Messages messages;
    EXPECT_TRUE(SetHostsAlias("127.0.0.1", hosts, messages.Fn(), LangText));
    EXPECT_TRUE(messages.shown.empty());
    const std::string expected = "127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n";
    EXPECT_EQ(ReadBytes(hosts), expected);
    EXPECT_EQ(ReadBytes(source), expected);  // the same file, written through the mount
    ::umount2(hosts.c_str(), MNT_DETACH);
    EXPECT_EQ(test::ListDir(dir.Path()).size(), 2u);
}

TEST(HostsAlias, LinuxPlatformTexts) {
    EXPECT_EQ(GetWindowsFamily(), "");
    EXPECT_EQ(HostsFilePath(), "/etc/hosts");
}

}  // namespace
}  // namespace courlane
