// The connection log's file on Windows: where it is, how it grows and turns over.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "../settings/test_support.h"
#include "connection_log.h"
#include "connection_log_win32.h"
#include "wide_text.h"

namespace courlane {
namespace {

using namespace test;

TEST(ConnectionLogFile, ThePlaceShownIsWhereTheLinesGo) {
    EXPECT_EQ(LogPlace(), "%LOCALAPPDATA%\\Courlane\\courlane.log");
    wchar_t expanded[MAX_PATH] = {};
    ASSERT_GT(ExpandEnvironmentStringsW(Widen(LogPlace()).c_str(), expanded, MAX_PATH), 0u);
    wchar_t* local = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
    EXPECT_EQ(std::wstring(expanded), std::wstring(local) + L"\\Courlane\\courlane.log");
    CoTaskMemFree(local);
    EXPECT_EQ(OlderLogPath("C:\\A.b\\courlane.log"), "C:\\A.b\\courlane.old.log");
    EXPECT_EQ(OlderLogPath("C:\\A.b\\log"), "C:\\A.b\\log.old");
}

TEST(ConnectionLogFile, LinesAddUpInAFolderMadeOnDemand) {
    TempDir dir;
    const std::string path = dir.Path() + "\\Courlane \xc3\xa9t\xc3\xa9\\courlane.log";
    ASSERT_TRUE(AppendLogLine(path, "first"));
    ASSERT_TRUE(AppendLogLine(path, "second \xc3\xa9"));
    EXPECT_EQ(ReadBytes(path), "first\r\nsecond \xc3\xa9\r\n");
    // A folder that cannot be made (its parent is a file): the line is lost, nothing throws.
    WriteBytes(dir.Path() + "\\file", "x");
    EXPECT_FALSE(AppendLogLine(dir.Path() + "\\file\\sub\\courlane.log", "lost"));
}

TEST(ConnectionLogFile, AFullFileBecomesTheOneOlderCopy) {
    TempDir dir;
    const std::string path = dir.Path() + "\\courlane.log";
    const std::string older = dir.Path() + "\\courlane.old.log";
    const std::string line(8, 'a');  // 10 bytes with its line end
    constexpr unsigned long long cap = 32;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AppendLogLine(path, line, cap));
    EXPECT_EQ(ReadBytes(path).size(), 30u);  // one more would pass the cap
    ASSERT_TRUE(AppendLogLine(path, "b", cap));
    EXPECT_EQ(ReadBytes(older), line + "\r\n" + line + "\r\n" + line + "\r\n");
    EXPECT_EQ(ReadBytes(path), "b\r\n");
    // The next turn-over replaces the older copy: never more than two files, each within the cap.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AppendLogLine(path, line, cap));
    EXPECT_EQ(ReadBytes(older), "b\r\n" + line + "\r\n" + line + "\r\n");
    EXPECT_EQ(ReadBytes(path), line + "\r\n");
    EXPECT_EQ(ListDir(dir.Path()).size(), 2u);
}

TEST(ConnectionLogFile, AFileHeldOpenByAReaderStillTakesLinesAndTurnsOver) {
    TempDir dir;
    const std::string path = dir.Path() + "\\courlane.log";
    ASSERT_TRUE(AppendLogLine(path, "one", 12));
    // A viewer that holds the file open, sharing as editors and tail programs do.
    const HANDLE reader = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(AppendLogLine(path, "two", 12));
    EXPECT_TRUE(AppendLogLine(path, "three", 12));
    CloseHandle(reader);
    EXPECT_EQ(ReadBytes(dir.Path() + "\\courlane.old.log"), "one\r\ntwo\r\n");
    EXPECT_EQ(ReadBytes(path), "three\r\n");
}

}  // namespace
}  // namespace courlane
