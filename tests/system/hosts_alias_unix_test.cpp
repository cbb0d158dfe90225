/*
 * Checks the POSIX side of SetHostsAlias and AliasCanFollow. A rewrite through a symbolic link
 * keeps the link and the target's mode and owner. A user who cannot change ownership writes into
 * the file itself. A file that is a mount point is rewritten in place, and a read-only mount gives
 * false with no message unless nothing needs writing. Tests that need root or a private mount
 * namespace, entered through test::EnterPrivateMounts, skip with the reason when these are not
 * available.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hosts_alias.h"
#include "recorded_messages.h"
#include "test_support.h"

namespace courlane {
namespace {

using test::LangText;
using test::Messages;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

struct StatOf {
    // stat runs once, in the constructor. ok records whether it succeeded, and st stays zeroed
    // when it did not.
    explicit StatOf(const std::string& path) { ok = ::stat(path.c_str(), &st) == 0; }
    bool ok;
    struct stat st {};
};

TEST(HostsAlias, RewriteKeepsModeOwnerAndSymbolicLink) {
    TempDir dir;
    const std::string real = dir / "hosts.real";
    WriteBytes(real, "127.0.0.1\tlocalhost\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // Only root can hand the file to arbitrary ids, so the owner checks run only as root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
    }
    const std::string link = dir / "hosts";
    // The relative target resolves inside dir. The call is given the link path, and afterwards
    // lstat must still see a link while the target holds the new text.
    ASSERT_EQ(::symlink("hosts.real", link.c_str()), 0);

    Messages messages;
    ASSERT_TRUE(SetHostsAlias("127.0.0.2", link, messages.Fn(), LangText));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(ReadBytes(real), "127.0.0.1\tlocalhost\r\n127.0.0.2\tcourlane\r\n");
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits.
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
    // User 1234 owns the folder and may write the 0666 file, but the file belongs to 5678. So a
    // replacement file could not be given back to its owner, and the expected result is the same
    // owner with no extra file.
    ASSERT_EQ(::chown(dir.Path().c_str(), 1234, 1234), 0);
    const std::string hosts = dir / "hosts";
    WriteBytes(hosts, "127.0.0.1\tlocalhost\n");
    ASSERT_EQ(::chown(hosts.c_str(), 5678, 5678), 0);
    ASSERT_EQ(::chmod(hosts.c_str(), 0666), 0);

    // The identity change happens in a forked child so the test process keeps root. Exit 3 means
    // the change failed, 4 means a message was shown, 1 means SetHostsAlias returned false, and 0
    // means success.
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
    // On the read-only mount, a change that needs writing gives false with no message and leaves
    // the bytes as they were.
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
    // Each read-only case mounts the folder before the check and detaches it after, so the next
    // case starts writable. The results show that a writable folder allows the alias whether or
    // not the file exists, a read-only one allows it only when the line is already right, and
    // "localhost" is allowed in every case.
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
    // The alias line is the address, a tab and "courlane", with no line end.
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
    // After the unmount, only hosts.source and hosts remain, so no temporary file was left.
    EXPECT_EQ(test::ListDir(dir.Path()).size(), 2u);
}

TEST(HostsAlias, LinuxPlatformTexts) {
    EXPECT_EQ(GetWindowsFamily(), "");
    // On Linux the family text is empty and the path is fixed.
    EXPECT_EQ(HostsFilePath(), "/etc/hosts");
}

}  // namespace
}  // namespace courlane
