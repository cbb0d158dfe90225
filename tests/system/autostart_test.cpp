/*
 * Checks the Linux autostart entry: SetAutoStart writes or hides a desktop file named after the
 * program in a given folder, and IsAutoStartOn reads it back. Further cases cover entries written
 * by hand, how ExecArgument and EntryValue escape a command, and how failures reach the message
 * callback. AutoStartDir is followed from XDG_CONFIG_HOME and HOME. The read-only folder case
 * needs root for a private mount namespace and is skipped otherwise.
 */
#include "autostart.h"
#include "autostart_unix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "recorded_messages.h"
#include "test_support.h"

namespace courlane {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

using test::Messages;

TEST(AutoStart, OnWritesTheEntryAndOffHidesIt) {
    TempDir home;
    // Neither the folder nor its config parent exists yet, so the save has to create both.
    const std::string dir = home / "config/autostart";  // created with its parent
    const std::string file = dir + "/Courlane.desktop";
    Messages messages;
    EXPECT_FALSE(IsAutoStartOn("Courlane", dir));

    ASSERT_TRUE(SetAutoStart(true, "Courlane", "/opt/courlane/courlane", dir, messages.Fn()));
    EXPECT_EQ(ReadBytes(file),
              "[Desktop Entry]\nType=Application\nName=Courlane\n"
              "TryExec=/opt/courlane/courlane\nExec=/opt/courlane/courlane\n");
    EXPECT_TRUE(IsAutoStartOn("Courlane", dir));
    EXPECT_FALSE(IsAutoStartOn("Other", dir));

    ASSERT_TRUE(SetAutoStart(false, "Courlane", "", dir, messages.Fn()));
    // Off keeps the file but writes an empty Exec and Hidden=true, and it drops TryExec.
    EXPECT_EQ(ReadBytes(file),
              "[Desktop Entry]\nType=Application\nName=Courlane\nExec=\nHidden=true\n");
    EXPECT_FALSE(IsAutoStartOn("Courlane", dir));

    // The program moved: the next "on" follows it.
    ASSERT_TRUE(SetAutoStart(true, "Courlane", "/home/u/new place/courlane", dir, messages.Fn()));
    // The blank makes Exec quoted, while TryExec stays bare.
    EXPECT_EQ(ReadBytes(file),
              "[Desktop Entry]\nType=Application\nName=Courlane\n"
              "TryExec=/home/u/new place/courlane\nExec=\"/home/u/new place/courlane\"\n");
    EXPECT_TRUE(IsAutoStartOn("Courlane", dir));
    EXPECT_TRUE(messages.shown.empty());
    // Only the desktop file remains, so no temporary file was left in the folder.
    EXPECT_EQ(test::ListDir(dir), std::vector<std::string>{"Courlane.desktop"});
}

TEST(AutoStart, ReadingEntriesWrittenByHand) {
    struct Case {
        const char* what;
        const char* text;
        bool on;
    };
    // An entry reads as on only when the Desktop Entry group has a non-blank Exec and no
    // Hidden=true. Blanks around '=' and CR LF line ends are accepted. A commented line or an Exec
    // in another group does not count.
    const Case cases[] = {
        {"blank Exec", "[Desktop Entry]\nExec= \t \n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
        {"blanks around =", "[Desktop Entry]\nExec = /bin/x \n", true},
        {"Hidden=true", "[Desktop Entry]\nExec=/bin/x\nHidden=true\n", false},
        {"Hidden=false", "[Desktop Entry]\nHidden=false\nExec=/bin/x\n", true},
        {"Exec of another group",
         "[Desktop Entry]\nType=Application\n[Desktop Action a]\n"
         "Exec=/bin/x\n",
         false},
        {"comment", "[Desktop Entry]\n# Exec=/bin/x\n", false},
        {"CR LF lines", "[Desktop Entry]\r\nExec=/bin/x\r\n", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteBytes(dir / "Courlane.desktop", c.text);
        EXPECT_EQ(IsAutoStartOn("Courlane", dir.Path()), c.on) << c.what;
    }
}

TEST(AutoStart, ExecAndTryExecQuotingTable) {
    struct Case {
        const char* command;
        const char* exec;
        const char* tryExec;  // a plain value: no quoting, no field codes
    };
    // The texts are C++ literals, so each doubled backslash is one byte. A plain path stays bare,
    // while a blank, a quote, a backslash, $, a backtick, ' or the other shell characters make
    // Exec quoted. For example, /opt/a\b becomes "/opt/a\\\\b" in Exec but /opt/a\\b in TryExec,
    // and in Exec % becomes %%.
    const Case cases[] = {
        {"/usr/bin/courlane", "/usr/bin/courlane", "/usr/bin/courlane"},
        {"/opt/my apps/courlane", "\"/opt/my apps/courlane\"", "/opt/my apps/courlane"},
        {"/opt/100%/courlane", "/opt/100%%/courlane", "/opt/100%/courlane"},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\"", "/opt/a\"b"},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\"", "/opt/a\\\\b"},
        {"/opt/$x", "\"/opt/\\\\$x\"", "/opt/$x"},
        {"/opt/`x`", "\"/opt/\\\\`x\\\\`\"", "/opt/`x`"},
        {"/opt/it's", "\"/opt/it's\"", "/opt/it's"},
        {"/opt/tab\there", "\"/opt/tab\\there\"", "/opt/tab\\there"},
        {"/opt/~a;b|c&d<e>f*g?h#i(j)", "\"/opt/~a;b|c&d<e>f*g?h#i(j)\"",
         "/opt/~a;b|c&d<e>f*g?h#i(j)"},
        {"/opt/50% off", "\"/opt/50%% off\"", "/opt/50% off"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExecArgument(c.command), c.exec) << c.command;
        EXPECT_EQ(EntryValue(c.command), c.tryExec) << c.command;
    }
}

TEST(AutoStart, UnwritableFolderShowsTheErrorAndFails) {
    TempDir dir;
    WriteBytes(dir / "file", "");
    struct Case {
        std::string autostartDir;
        const char* errorText;
    };
    std::vector<Case> cases = {
        {dir / "file", "Not a directory"},            // the folder is a file
        {dir / "file/autostart", "Not a directory"},  // so is its parent
    };
    // The namespace is entered at most once per process; its reason is kept for the skip message.
    const std::string reason = test::EnterPrivateMounts();
    const std::string readOnly = dir / "ro";
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0755), 0);
    // The read-only case is added only when both the namespace and the bind mount worked.
    if (reason.empty() && test::MountReadOnly(readOnly).empty()) {
        cases.push_back({readOnly, "Read-only file system"});
    }
    for (const Case& c : cases) {
        Messages messages;
        EXPECT_FALSE(
            SetAutoStart(true, "Courlane", "/usr/bin/courlane", c.autostartDir, messages.Fn()));
        // Each failure shows exactly one message, which names the entry's full path and the
        // system's error text.
        ASSERT_EQ(messages.shown.size(), 1u) << c.autostartDir;
        EXPECT_NE(messages.shown[0].find(c.autostartDir + "/Courlane.desktop"), std::string::npos)
            << messages.shown[0];
        EXPECT_NE(messages.shown[0].find(c.errorText), std::string::npos) << messages.shown[0];
        EXPECT_FALSE(IsAutoStartOn("Courlane", c.autostartDir));
    }
    // Two cases are always present, so fewer than three means the read-only one was not run; the
    // skip comes after the others were checked.
    if (cases.size() < 3)
        GTEST_SKIP() << "read-only folder case not run: " << reason;
}

TEST(AutoStart, FolderFollowsXdgConfigHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string config = savedConfig ? savedConfig : "";
    const std::string home = savedHome ? savedHome : "";

    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    // An absolute XDG_CONFIG_HOME is used as it stands.
    EXPECT_EQ(AutoStartDir(), "/tmp/cfg/autostart");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    // A relative value is ignored and HOME/.config is used instead, just as when the variable is
    // unset.
    EXPECT_EQ(AutoStartDir(), "/home/u/.config/autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AutoStartDir(), "/home/u/.config/autostart");

    // Both variables are restored so later tests see the environment they started with.
    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
    if (savedConfig)
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
}  // namespace courlane
