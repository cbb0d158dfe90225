/*
 * Checks on Windows where the settings folder is chosen and how the settings store loads and saves
 * its file. GetSettingsDir is tried with an install path, then with an existing program folder,
 * then with a user folder that it creates when needed. UserSettingsDir must end in a Courlane
 * folder whose parent exists. A TSettingsStore is taken through a first start, a save to a path
 * that cannot be written, and a load blocked by a file held without sharing, so a failed read
 * marks the store partial and stops saves until a later load succeeds.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "settings_file.h"
#include "test_support.h"
#include "tree_dump.h"

namespace courlane {
namespace {

using test::Dump;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Holds path open for reading without sharing it, as another program may.
class TExclusive {
public:
    // Share mode 0 asks for sole access, so any other open of the file fails while this object
    // lives; if the open itself fails, h_ holds INVALID_HANDLE_VALUE.
    explicit TExclusive(const std::string& path)
        : h_(::CreateFileW(test::PathOf(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr)) {}
    ~TExclusive() { ::CloseHandle(h_); }
    bool Held() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

TEST(SettingsDir, InstallPathThenWritableProgramFolderThenUserFolder) {
    TempDir dir;
    const std::string exe = dir.Path() + "\\bin";
    ASSERT_TRUE(std::filesystem::create_directory(test::PathOf(exe)));
    const std::string user = dir.Path() + "\\config\\deep\\Courlane";

    EXPECT_EQ(GetSettingsDir(exe, "D:\\Data", user), "D:\\Data\\");
    // With no install path the existing program folder wins, and the user folder is not created.
    EXPECT_EQ(GetSettingsDir(exe, "", user), exe + "\\");
    EXPECT_FALSE(std::filesystem::exists(test::PathOf(user)));

    // The program folder does not exist, so the user folder is used and made along with its
    // missing config and deep parents.
    EXPECT_EQ(GetSettingsDir(dir.Path() + "\\gone", "", user), user + "\\");
    EXPECT_TRUE(std::filesystem::is_directory(test::PathOf(user)));
}

TEST(SettingsDir, UserFolderIsInTheRoamingApplicationData) {
    const std::string user = UserSettingsDir();
    ASSERT_GT(user.size(), 9u);
    // The last 9 characters are a backslash and the 8 letters of Courlane.
    EXPECT_EQ(user.substr(user.size() - 9), "\\Courlane");
    EXPECT_TRUE(std::filesystem::is_directory(test::PathOf(user.substr(0, user.size() - 9))))
        << user;
}

TEST(SettingsStore, MissingFileIsAFirstStartAndALockedFileIsNotOverwritten) {
    TempDir dir;
    const std::string file = dir.Path() + "\\courlane.cfg";
    TSettingsStore store;
    TDataNode tree(nullptr, "", "");
    // A missing file fails the load but leaves Partial false: a first start, not a read failure.
    EXPECT_FALSE(store.Load(tree, file));
    EXPECT_FALSE(store.Partial());
    tree.WriteValue("Server.Listen.Port", "2525");
    ASSERT_TRUE(store.Save(tree, file));
    // Every node is listed depth first with CR LF line ends, and the parent nodes carry empty
    // values.
    const std::string saved = "Server=\r\nServer.Listen=\r\nServer.Listen.Port=2525\r\n";
    EXPECT_EQ(ReadBytes(file), saved);

    const std::string nowhere = dir.Path() + "\\missing\\courlane.cfg";
    EXPECT_FALSE(store.Save(tree, nowhere));
    // rfind from position 0 gives 0 only when LastError starts with the prefix; the next check
    // requires a reason after it.
    EXPECT_EQ(store.LastError().rfind("Cannot write " + nowhere + ": ", 0), 0u)
        << store.LastError();
    EXPECT_GT(store.LastError().size(), ("Cannot write " + nowhere + ": ").size());

    // A file that another program holds cannot be read: the tree may lack settings, so
    // nothing overwrites the file until a load succeeds.
    {
        TExclusive holder(file);
        ASSERT_TRUE(holder.Held());
        EXPECT_FALSE(store.Load(tree, file));
        EXPECT_TRUE(store.Partial());
    }
    tree.WriteValue("Server.Listen.Port", "26");
    // The last load was partial, so the save is refused and the file keeps its bytes.
    EXPECT_FALSE(store.Save(tree, file));
    EXPECT_EQ(ReadBytes(file), saved);
    // A load that succeeds clears Partial, so the next save is allowed again.
    ASSERT_TRUE(store.Load(tree, file));
    EXPECT_EQ(Dump(tree), "Server=\nServer.Listen=\nServer.Listen.Port=2525\n");
    tree.WriteValue("Server.Listen.Port", "26");
    EXPECT_TRUE(store.Save(tree, file));
    EXPECT_EQ(ReadBytes(file), "Server=\r\nServer.Listen=\r\nServer.Listen.Port=26\r\n");
}

}  // namespace
}  // namespace courlane
