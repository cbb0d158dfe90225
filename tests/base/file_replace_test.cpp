/*
 * Tests ReplaceFile, which writes new content over a settings file and returns 0 or an error
 * number. ReplaceAsUser forks a child that becomes user and group 1234, so each case meets the
 * permissions of an ordinary user, while the root parent builds folders, files and links with
 * chown, chmod and lchown beforehand and inspects the result afterwards. The cases check when the
 * file is replaced through a new inode, written in place, refused with EACCES or refused with
 * kForeignFileError, that owner, group and mode survive, and that stale temporary files are
 * cleared. Tests needing another user skip unless run as root.
 */
#include "file_replace.h"

#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "test_support.h"

namespace courlane {
namespace {

using test::ListDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// ok records whether stat succeeded; on failure st stays zeroed.
struct StatOf {
    explicit StatOf(const std::string& path) { ok = ::stat(path.c_str(), &st) == 0; }
    bool ok;
    struct stat st {};
};

// Runs ReplaceFile as user 1234 (group 1234, no other group) in a child, its files limited
// to maxFileSize bytes when given; gives its result.
int ReplaceAsUser(const std::string& path, const std::string& content, rlim_t maxFileSize = 0) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups are dropped first and the group set before the user, since once the uid is 1234
        // the child may no longer change either; any failure exits with 255 before ReplaceFile
        // runs.
        if (::setgroups(0, nullptr) != 0 || ::setgid(1234) != 0 || ::setuid(1234) != 0)
            ::_exit(255);
        // A nonzero maxFileSize caps the size of files the child writes; with SIGXFSZ ignored,
        // going past it makes the write fail instead of killing the child.
        if (maxFileSize != 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // the failed call reports EFBIG instead
            const rlimit limit{maxFileSize, maxFileSize};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(254);
        }
        ::_exit(ReplaceFile(path, content));
    }
    // ReplaceFile's result travels as the child's exit status, so only its low eight bits reach
    // the parent; a child ended by a signal gives -1.
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each case sets the folder's owner and mode and the file's owner, group and mode, then has user
// 1234 replace the file. For "writable file of another user", the folder is the user's but the
// file is 5678's with mode 0666, so the test expects it written in place, keeping owner 5678.
TEST(FileReplace, WhatAUserMayReplaceAndHow) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    enum Outcome { kRenamed, kInPlace, kRefused, kForeign };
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
        {"own file in a folder everyone may write", 0, 01777, 1234, 1234, 0644, kRenamed},
        {"another user's file in a folder everyone may write", 0, 01777, 5678, 5678, 0666,
         kForeign},
        {"another user's file in a group's folder", 5678, 0775, 5678, 5678, 0666, kForeign},
        {"root's file in a folder of another user", 5678, 0755, 0, 0, 0666, kForeign},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The temporary folder is opened to 0755 so user 1234 can reach f inside it.
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        const std::string folder = dir / "f";
        const std::string file = folder + "/courlane.cfg";
        ASSERT_EQ(::mkdir(folder.c_str(), c.dirMode), 0);
        // chmod repeats the mode because mkdir's mode is reduced by the umask.
        ASSERT_EQ(::chmod(folder.c_str(), c.dirMode), 0);
        WriteBytes(file, "Old=1\r\n");
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.dirOwner, c.dirOwner), 0);
        const StatOf before(file);

        const int err = ReplaceAsUser(file, "New=2\r\n");
        const StatOf after(file);
        ASSERT_TRUE(after.ok) << c.what;
        if (c.outcome == kRefused || c.outcome == kForeign) {
            EXPECT_EQ(err, c.outcome == kRefused ? EACCES : kForeignFileError) << c.what;
            EXPECT_EQ(ReadBytes(file), "Old=1\r\n") << c.what;
        } else {
            EXPECT_EQ(err, 0) << c.what;
            EXPECT_EQ(ReadBytes(file), "New=2\r\n") << c.what;
        }
        // The inode must change exactly when the outcome is kRenamed.
        EXPECT_EQ(after.st.st_ino == before.st.st_ino, c.outcome != kRenamed) << c.what;
        EXPECT_EQ(after.st.st_uid, c.fileOwner) << c.what;
        EXPECT_EQ(after.st.st_gid, c.fileGroup) << c.what;
        EXPECT_EQ(after.st.st_mode & 07777, c.fileMode) << c.what;
        // Whatever the outcome, no temporary file may be left beside the settings file.
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"courlane.cfg"}) << c.what;
    }
}

// Builds in "shared" a chain of links, the first named courlane.cfg and the last pointing at
// .bashrc in user 1234's home. For "own link to another user's link there", the first link is
// 1234's but the next is 5678's in a folder everyone may write, so ReplaceFile must refuse with
// kForeignFileError.
TEST(FileReplace, LinksOfAnotherUserInASharedFolderAreNeverFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        std::vector<uid_t> linkOwners;  // the chain of links, first to last
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a folder everyone may write", 0, 01777, {5678}, false},
        {"own link there", 0, 01777, {1234}, true},
        {"own link to another user's link there", 0, 01777, {1234, 5678}, false},
        {"another user's link in that user's folder", 5678, 0755, {5678}, false},
        {"another user's link in a folder only root may write", 0, 0755, {5678}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        const std::string home = dir / "home";
        const std::string bashrc = home + "/.bashrc";
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        WriteBytes(bashrc, "alias ll='ls -l'\n");
        ASSERT_EQ(::chown(bashrc.c_str(), 1234, 1234), 0);
        ASSERT_EQ(::chown(home.c_str(), 1234, 1234), 0);
        const std::string shared = dir / "shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        std::string target = bashrc;
        // Links are made last to first so each can point at the one made before it: with owners
        // {1234, 5678}, hop1 (owned by 5678) points at .bashrc and courlane.cfg (owned by 1234)
        // points at hop1.
        for (size_t i = c.linkOwners.size(); i-- > 0;) {
            const std::string link =
                shared + (i == 0 ? "/courlane.cfg" : "/hop" + std::to_string(i));
            ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.linkOwners[i], c.linkOwners[i]), 0);
            target = link;
        }
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);

        const int err = ReplaceAsUser(shared + "/courlane.cfg", "echo pwned\n");
        EXPECT_EQ(err, c.followed ? 0 : kForeignFileError) << c.what;
        // When a chain is refused, .bashrc keeps its bytes; in every case courlane.cfg must still
        // be a link afterwards.
        EXPECT_EQ(ReadBytes(bashrc), c.followed ? "echo pwned\n" : "alias ll='ls -l'\n") << c.what;
        struct stat link {};
        ASSERT_EQ(::lstat((shared + "/courlane.cfg").c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << c.what;
    }
}

// The file is 1234's inside root's folder, so the user can only write in place. Under a 4096-byte
// limit, 8000 bytes fail with EFBIG and the 3030 old bytes must stay whole; 4096 and 100 succeed,
// and the file must then hold exactly the new bytes, with no tail of the old ones.
TEST(FileReplace, WritingInPlaceFirstMakesRoomOrLeavesTheOldBytes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // root's folder: the user writes in place
    const std::string file = dir / "courlane.cfg";
    const std::string old = "Server.ModeTunnelling=TRUE\r\n" + std::string(3000, 'o') + "\r\n";
    const struct {
        size_t newSize;
        int err;
    } cases[] = {{8000, EFBIG}, {4096, 0}, {100, 0}};
    for (const auto& c : cases) {
        // The file is written again each round because a successful case changes it.
        WriteBytes(file, old);
        ASSERT_EQ(::chown(file.c_str(), 1234, 1234), 0);
        const std::string content(c.newSize, 'n');
        EXPECT_EQ(ReplaceAsUser(file, content, 4096), c.err) << c.newSize;
        EXPECT_EQ(ReadBytes(file), c.err == 0 ? content : old) << c.newSize;
    }
}

// Five files sit beside the settings file and one save must remove only the first; its lock, its
// owner, its short suffix or its other base name keeps each of the rest.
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
    // This lock, held until after ReplaceFile returns, stands for a save still in progress.
    const int held = ::open((dir / names[1]).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // geteuid() + 1 gives this file to a user other than the one running the save.
    ASSERT_EQ(::chown((dir / names[2]).c_str(), ::geteuid() + 1, ::getegid()), 0);

    ASSERT_EQ(ReplaceFile(file, "New=2\r\n"), 0);
    ::close(held);
    std::vector<std::string> left = ListDir(dir.Path());
    std::sort(left.begin(), left.end());
    // The listing is sorted first, so its order from ListDir does not matter.
    EXPECT_EQ(left, (std::vector<std::string>{names[1], names[2], ".courlane.cfg.tmp-short",
                                              ".other.cfg.tmp-dddddddd", "courlane.cfg"}));
    EXPECT_EQ(ReadBytes(file), "New=2\r\n");
}

}  // namespace
}  // namespace courlane
