/*
 * Linux-only checks of saving, loading and folder choice that need real file system behaviour:
 * permission bits, read-only mounts, a full disk, a read that fails part-way, and environment
 * variables. A pseudo-terminal serves as a file whose reads break. Its bytes are queued, and a
 * helper thread hangs it up once the reading thread has drained them and waits for more, so the
 * load meets an error after some complete lines.
 */
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "settings_file.h"
#include "test_support.h"
#include "tree_dump.h"

namespace courlane {
namespace {

using test::Dump;
using test::ListDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The save must keep the existing file's 0640 mode, and a failed save must name the path and the
// system's error text.
TEST(SettingsFile, SaveKeepsPermissionBitsAndReportsTheFile) {
    TempDir dir;
    const std::string file = dir / "courlane.cfg";
    WriteBytes(file, "Old=1\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    TDataNode root(nullptr, "", "");
    root.WriteValue("A", "1");
    SaveToFile(root, file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(file), "A=1\r\n");

    const std::string nowhere = dir / "missing/courlane.cfg";
    try {
        SaveToFile(root, nowhere);
        FAIL() << "saved into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(nowhere), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
}

// A tree whose file is about 40 KB.
void FillLarge(TDataNode& root) {
    // Writes 1000 lines of 'KeyN=', 30 bytes and CR LF, 37 to 39 bytes each, about 39 KB in all.
    for (int i = 0; i < 1000; ++i)
        root.WriteValue("Key" + std::to_string(i), std::string(30, 'x'));
}

TEST(SettingsFile, FailedSavesLeaveThePreviousFileByteForByte) {
    // The read-only and tmpfs mounts below need private mounts; without them the test is skipped.
    const std::string reason = test::EnterPrivateMounts();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::string previous = "Server=\r\nServer.Listen.Port=2525\r\n";
    TDataNode tree(nullptr, "", "");
    FillLarge(tree);

    {  // a folder that cannot be written
        TempDir dir;
        WriteBytes(dir / "courlane.cfg", previous);
        const std::string err = test::MountReadOnly(dir.Path());
        if (!err.empty())
            GTEST_SKIP() << err;
        // Nothing can be created or replaced in the read-only folder, so the save throws and the
        // old bytes remain.
        EXPECT_THROW(SaveToFile(tree, dir / "courlane.cfg"), std::runtime_error);
        EXPECT_EQ(ReadBytes(dir / "courlane.cfg"), previous);
    }
    {  // a disk that fills up part-way through the write
        TempDir dir;
        // An 8 KiB tmpfs holds the old file but not the roughly 39 KB new text, so the write runs
        // out of space part-way.
        if (::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=8k") != 0) {
            GTEST_SKIP() << "tmpfs mount: " << std::strerror(errno);
        }
        WriteBytes(dir / "courlane.cfg", previous);
        ASSERT_EQ(ReadBytes(dir / "courlane.cfg"), previous);
        try {
            SaveToFile(tree, dir / "courlane.cfg");
            FAIL() << "40 KB saved on an 8 KB disk";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadBytes(dir / "courlane.cfg"), previous);
        // No partly written working file is left beside the old one.
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"courlane.cfg"});
    }
}

// A terminal whose reads give the bytes written to it, then fail with EIO: a file that
// breaks part-way through reading.
class BreakingTerminal {
public:
    // Any failed step returns with ready_ false, and the test then skips.
    BreakingTerminal(const std::string& bytes) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        path_ = ::ptsname(master_);
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
            return;
        ::cfmakeraw(&t);  // bytes pass unchanged
        ::tcsetattr(slave_, TCSANOW, &t);
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            return;
        }
        // The terminal hands the bytes on asynchronously: wait until the reader's end
        // has them all, or "nothing pending" below could mean "not there yet".
        for (int i = 0; i < 5000; ++i) {
            int pending = 0;
            ::ioctl(slave_, FIONREAD, &pending);
            if (pending == static_cast<int>(bytes.size())) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The hang-up thread uses both descriptors, so it is joined before they are closed.
    ~BreakingTerminal() {
        if (hangup_.joinable())
            hangup_.join();
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }
    // Hangs up once the thread tid has read everything and waits in read() for more.
    void HangUpWhenDrained(pid_t tid) {
        // Polls every millisecond, for up to about five seconds, until no bytes are queued and the
        // reading thread's /proc syscall file starts with the read syscall number. Closing our end
        // then makes the blocked read fail.
        hangup_ = std::thread([this, tid] {
            const std::string syscall = "/proc/self/task/" + std::to_string(tid) + "/syscall";
            for (int i = 0; i < 5000; ++i) {
                int pending = -1;
                ::ioctl(slave_, FIONREAD, &pending);
                const std::string state = ReadBytes(syscall);
                if (pending == 0 && state.rfind(std::to_string(SYS_read) + " ", 0) == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(master_);
            // Marked closed so the destructor does not close it a second time.
            master_ = -1;
        });
    }

private:
    int master_ = -1;     // our end
    int slave_ = -1;      // kept open to hold the raw mode
    std::string path_;    // the reader's end, /dev/pts/N
    bool ready_ = false;  // set up completely
    std::thread hangup_;  // closes master_ at the right moment
};

// Reads of the terminal give two whole lines and then 'C=' before failing. The load returns false,
// keeps A and B, drops the unfinished line, and blocks saves to any file.
TEST(SettingsStore, PartialLoadBlocksSavesUntilALoadSucceeds) {
    TempDir dir;
    const std::string good = dir / "courlane.cfg";
    const std::string goodBytes = "Server=\r\nServer.Listen.Port=2525\r\n";
    WriteBytes(good, goodBytes);

    BreakingTerminal tty("A=1\r\nB=2\r\nC=");
    if (!tty.Ready())
        GTEST_SKIP() << "no pseudo-terminal";
    TSettingsStore store;
    TDataNode tree(nullptr, "", "");
    // The id of this test thread, which is the one that will block inside Load.
    tty.HangUpWhenDrained(static_cast<pid_t>(::syscall(SYS_gettid)));
    EXPECT_FALSE(store.Load(tree, tty.Path()));
    EXPECT_TRUE(store.Partial());
    EXPECT_EQ(Dump(tree), "A=1\nB=2\n");  // the lines read before the error stay

    tree.WriteValue("Server.Listen.Port", "25");
    EXPECT_FALSE(store.Save(tree, good));
    EXPECT_EQ(ReadBytes(good), goodBytes);
    EXPECT_NE(store.LastError().find("Cannot read " + tty.Path() + ": "), std::string::npos)
        << store.LastError();  // why saves are off

    // A folder read as a file fails at its first read: also partial.
    EXPECT_FALSE(store.Load(tree, dir.Path()));
    EXPECT_TRUE(store.Partial());
    EXPECT_FALSE(store.Save(tree, good));
    EXPECT_EQ(ReadBytes(good), goodBytes);

    // Only a successful load lifts the block, after which the save writes the whole tree.
    ASSERT_TRUE(store.Load(tree, good));
    EXPECT_FALSE(store.Partial());
    tree.WriteValue("Server.Listen.Port", "26");
    EXPECT_TRUE(store.Save(tree, good));
    EXPECT_EQ(ReadBytes(good), "Server=\r\nServer.Listen=\r\nServer.Listen.Port=26\r\n");
}

// A missing file in an existing folder means a first start, so saves are allowed. A failed save
// reports its path and error without blocking later ones, and a good save clears LastError.
TEST(SettingsStore, MissingFileIsAFirstStartNotAPartialLoad) {
    TempDir dir;
    TSettingsStore store;
    TDataNode tree(nullptr, "", "");
    EXPECT_FALSE(store.Load(tree, dir / "courlane.cfg"));
    EXPECT_FALSE(store.Partial());
    EXPECT_TRUE(store.FirstStart());
    tree.WriteValue("A", "1");
    EXPECT_TRUE(store.Save(tree, dir / "courlane.cfg"));
    EXPECT_FALSE(store.Save(tree, dir / "missing/courlane.cfg"));
    EXPECT_EQ(store.LastError(),
              "Cannot write " + dir / "missing/courlane.cfg" + ": No such file or directory");
    EXPECT_FALSE(store.Partial());
    EXPECT_TRUE(store.Save(tree, dir / "courlane.cfg"));
    EXPECT_EQ(store.LastError(), "");
}

// XDG_CONFIG_HOME is used only when it is absolute; a relative value falls back to HOME/.config.
// The variable is restored afterwards for the other tests.
TEST(SettingsDir, UserFolderFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string old = saved != nullptr ? saved : "";
    const char* home = std::getenv("HOME");
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    EXPECT_EQ(UserSettingsDir(), "/srv/conf/courlane");
    ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);  // ignored, as the XDG rules say
    EXPECT_EQ(UserSettingsDir(), std::string(home != nullptr ? home : "") + "/.config/courlane");
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// An install path wins; otherwise an existing writable program folder is used, with one trailing
// slash whether or not one was given. The user folder is created, with its parents, only when it
// is chosen.
TEST(SettingsDir, InstallPathThenWritableProgramFolderThenUserFolder) {
    TempDir dir;
    const std::string exe = dir / "bin";
    ASSERT_EQ(::mkdir(exe.c_str(), 0755), 0);
    const std::string user = dir / "config/deep/courlane";

    EXPECT_EQ(GetSettingsDir(exe, "/opt/x", user), "/opt/x/");
    EXPECT_EQ(GetSettingsDir(exe, "", user), exe + "/");
    EXPECT_EQ(GetSettingsDir(exe + "/", "", user), exe + "/");
    EXPECT_FALSE(std::filesystem::exists(user));

    EXPECT_EQ(GetSettingsDir(dir / "gone", "", user), user + "/");
    EXPECT_TRUE(std::filesystem::is_directory(user));
}

// A program folder that exists but cannot be written sends settings to the user folder, which is
// then created.
TEST(SettingsDir, ReadOnlyProgramFolderSendsSettingsToTheUserFolder) {
    const std::string reason = test::EnterPrivateMounts();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    const std::string exe = dir / "bin";
    ASSERT_EQ(::mkdir(exe.c_str(), 0755), 0);
    const std::string err = test::MountReadOnly(exe);
    if (!err.empty())
        GTEST_SKIP() << err;
    const std::string user = dir / "config/courlane";
    EXPECT_EQ(GetSettingsDir(exe, "", user), user + "/");
    EXPECT_TRUE(std::filesystem::is_directory(user));
    ::umount2(exe.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace courlane
