/*
 * Checks the Windows side of the alias. The hosts path is derived from the Windows directory and
 * the system family. The machine's own hosts file is rewritten and restored. A read-only attribute
 * gives false with no message, and AliasCanFollow follows it. Other file attributes survive a
 * rewrite.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "hosts_alias.h"
#include "hosts_alias_win32.h"
#include "recorded_messages.h"
#include "test_support.h"

namespace courlane {
namespace {

using test::LangText;
using test::Messages;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Sets or clears the read-only attribute of path.
void SetReadOnly(const std::string& path, bool on) {
    // FILE_ATTRIBUTE_NORMAL clears every attribute, not only read-only.
    ASSERT_TRUE(::SetFileAttributesW(test::PathOf(path).c_str(),
                                     on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

// A family that begins with "WIN95" puts hosts directly in the directory. Any other family,
// including empty and "W31", puts it under system32\drivers\etc. Surrounding blanks and a trailing
// backslash are trimmed. "D:" gets no separator, which gives "D:system32\\...", while "D" becomes
// "D:\\hosts".
TEST(HostsAlias, PathFormulaByFamily) {
    const struct {
        const char *dir, *family, *path;
    } cases[] = {
        {"C:\\windows", "WINNT", "C:\\windows\\system32\\drivers\\etc\\hosts"},
        {"C:\\WINDOWS\\", "WIN95", "C:\\WINDOWS\\hosts"},
        {"C:\\WINDOWS", "WIN95 B", "C:\\WINDOWS\\hosts"},
        {"C:\\WINDOWS", "W31", "C:\\WINDOWS\\system32\\drivers\\etc\\hosts"},
        {"C:\\windows", "", "C:\\windows\\system32\\drivers\\etc\\hosts"},
        {" \tC:\\windows \r\n", "WINNT", "C:\\windows\\system32\\drivers\\etc\\hosts"},
        {"D:", "WINNT", "D:system32\\drivers\\etc\\hosts"},
        {"D", "WIN95", "D:\\hosts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostsPathFor(c.dir, c.family), c.path) << c.dir << " " << c.family;
}

TEST(HostsAlias, ThisSystemIsOfTheNtFamilyAndItsHostsFileIsFound) {
    EXPECT_EQ(GetWindowsFamily(), "WINNT");
    wchar_t dir[MAX_PATH + 1] = {};
    // MAX_PATH + 1 characters leave room for the terminating zero.
    ASSERT_GT(::GetWindowsDirectoryW(dir, MAX_PATH + 1), 0u);
    const std::string path = HostsFilePath();
    EXPECT_EQ(path, test::TextOf(std::filesystem::path(dir)) + "\\system32\\drivers\\etc\\hosts");

    // The system's own file takes the alias line and gives every other byte back.
    const bool existed = std::filesystem::exists(test::PathOf(path));
    const std::string before = ReadBytes(path);
    Messages messages;
    ASSERT_TRUE(SetHostsAlias("127.0.0.1", path, messages.Fn(), LangText));
    EXPECT_TRUE(messages.shown.empty());
    const std::string after = ReadBytes(path);
    EXPECT_NE(after.find("courlane"), std::string::npos) << after;
    if (existed) {
        WriteBytes(path, before);
    }
}

TEST(HostsAlias, WriteProtectedFileGivesFalseWithoutAMessage) {
    TempDir dir;
    const std::string hosts = dir.Path() + "\\hosts";
    WriteBytes(hosts, "127.0.0.1\tlocalhost\r\n");
    SetReadOnly(hosts, true);
    Messages messages;
    EXPECT_FALSE(SetHostsAlias("127.0.0.1", hosts, messages.Fn(), LangText));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(ReadBytes(hosts), "127.0.0.1\tlocalhost\r\n");
    EXPECT_FALSE(AliasCanFollow("127.0.0.1", hosts));

    // With its line already right, nothing needs writing.
    SetReadOnly(hosts, false);
    WriteBytes(hosts, "127.0.0.1\tcourlane\r\n");
    SetReadOnly(hosts, true);
    EXPECT_TRUE(SetHostsAlias("127.0.0.1", hosts, messages.Fn(), LangText));
    EXPECT_TRUE(AliasCanFollow("127.0.0.1", hosts));
    // A read-only file allows the alias only when its line is already right for that address.
    EXPECT_FALSE(AliasCanFollow("127.0.0.9", hosts));
    EXPECT_TRUE(messages.shown.empty());
    SetReadOnly(hosts, false);

    // A writable file, or a missing file in an existing folder, can take the alias; a missing
    // folder cannot.
    EXPECT_TRUE(AliasCanFollow("127.0.0.9", hosts));
    EXPECT_TRUE(AliasCanFollow("127.0.0.9", dir.Path() + "\\missing"));
    EXPECT_FALSE(AliasCanFollow("127.0.0.9", dir.Path() + "\\no\\missing"));
}

TEST(HostsAlias, RewriteKeepsTheFileAttributes) {
    TempDir dir;
    const std::string hosts = dir.Path() + "\\hosts";
    WriteBytes(hosts, "127.0.0.1\tlocalhost\n");
    const auto wide = test::PathOf(hosts);
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    Messages messages;
    ASSERT_TRUE(SetHostsAlias("10.0.0.1", hosts, messages.Fn(), LangText));
    EXPECT_EQ(ReadBytes(hosts), "127.0.0.1\tlocalhost\r\n10.0.0.1\tcourlane\r\n");
    // Hidden must survive the rewrite, and no extra file may remain in the folder.
    EXPECT_NE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"hosts"});
}

}  // namespace
}  // namespace courlane
