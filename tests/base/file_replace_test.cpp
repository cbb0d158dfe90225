#include "file_replace.h"

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

namespace courlane {
namespace {

using test::ListDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

struct StatOf {
    explicit StatOf(const std::string& path) { ok = ::stat(path.c_str(), &st) == 0; }
    bool ok;
    struct stat st {};
};

// Runs ReplaceFile as user 1234 (group 1234, no other group) in a child; gives its result.
int ReplaceAsUser(const std::string& path, const std::string& content) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(1234) != 0 || ::setuid(1234) != 0)
            ::_exit(255);
        ::_exit(ReplaceFile(path, content));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileReplace, WhatAUserMayReplaceAndHow) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    enum Outcome { kRenamed, kInPlace, kRefused };
    struct Case {
        const char* what;
        uid_t dirOwner;
        mode_t dirMode;
        uid_t fileOwner;
        gid_t fileGroup;
        mode_t fileMode;
        Outcome outcome;
    };
    const Case cases[] = {
        {"own file in own folder", 1234, 0755, 1234, 1234, 0640, kRenamed},
        {"own file made read-only", 1234, 0755, 1234, 1234, 0444, kRefused},
        {"another user's file in own folder", 1234, 0755, 5678, 5678, 0644, kRefused},
        {"writable file in a folder the user cannot write", 0, 0755, 1234, 1234, 0644, kInPlace},
        {"writable file of another user", 1234, 0755, 5678, 5678, 0666, kInPlace},
        {"own file with a group the user is not in", 1234, 0755, 1234, 5678, 0664, kInPlace},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        const std::string folder = dir / "f";
        const std::string file = folder + "/courlane.cfg";
        ASSERT_EQ(::mkdir(folder.c_str(), c.dirMode), 0);
        WriteBytes(file, "Old=1\r\n");
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.dirOwner, c.dirOwner), 0);
        const StatOf before(file);

        const int err = ReplaceAsUser(file, "New=2\r\n");
        const StatOf after(file);
        ASSERT_TRUE(after.ok) << c.what;
        if (c.outcome == kRefused) {
            EXPECT_EQ(err, EACCES) << c.what;
            EXPECT_EQ(ReadBytes(file), "Old=1\r\n") << c.what;
        } else {
            EXPECT_EQ(err, 0) << c.what;
            EXPECT_EQ(ReadBytes(file), "New=2\r\n") << c.what;
        }
        EXPECT_EQ(after.st.st_ino == before.st.st_ino, c.outcome != kRenamed) << c.what;
        EXPECT_EQ(after.st.st_uid, c.fileOwner) << c.what;
        EXPECT_EQ(after.st.st_gid, c.fileGroup) << c.what;
        EXPECT_EQ(after.st.st_mode & 07777, c.fileMode) << c.what;
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"courlane.cfg"}) << c.what;
    }
}

TEST(FileReplace, StaleTemporaryFilesOfOursGoAtTheNextSave) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    const std::string file = dir / "courlane.cfg";
    WriteBytes(file, "Old=1\r\n");
    const std::string names[] = {
        ".courlane.cfg.tmp-aaaaaaaa",  // a killed save's: removed
        ".courlane.cfg.tmp-bbbbbbbb",  // a save in progress (locked): kept
        ".courlane.cfg.tmp-cccccccc",  // another user's: kept
        ".courlane.cfg.tmp-short",     // not a name of ours: kept
        ".other.cfg.tmp-dddddddd",     // another file's: kept
    };
    for (const std::string& name : names)
        WriteBytes(dir / name, std::string(1000, 'x'));
    const int held = ::open((dir / names[1]).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(::chown((dir / names[2]).c_str(), ::geteuid() + 1, ::getegid()), 0);

    ASSERT_EQ(ReplaceFile(file, "New=2\r\n"), 0);
    ::close(held);
    std::vector<std::string> left = ListDir(dir.Path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{names[1], names[2], ".courlane.cfg.tmp-short",
                                              ".other.cfg.tmp-dddddddd", "courlane.cfg"}));
    EXPECT_EQ(ReadBytes(file), "New=2\r\n");
}

}  // namespace
}  // namespace courlane
