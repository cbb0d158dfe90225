/*
 * Checks the Windows save helpers while other programs and the file system act at the same time.
 * The cases cover whole replacement with no leftovers, atomic replacement under a concurrent
 * reader, failures that keep the old bytes, removal of a killed save's temporary file, and reading
 * in pieces. Paths stay UTF-8 strings throughout and become wide strings only for direct Win32
 * calls, through Wide. THeld plays a foreign program holding a file open with a chosen share mode.
 * ListDir confirms at the end of each case that only the expected names remain.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "file_replace.h"
#include "file_replace_win32.h"
#include "test_support.h"

namespace courlane {
namespace {

using test::ListDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Goes through test::PathOf so that direct Win32 calls here see the same name the code under test
// builds from the UTF-8 path.
std::wstring Wide(const std::string& path) {
    return test::PathOf(path).wstring();
}

// Opens path as another program may: for reading, sharing only what share allows.
class THeld {
public:
    // OPEN_EXISTING means a missing path leaves h_ invalid and Held false. Share 0 keeps every
    // other open out, while FILE_SHARE_READ admits readers only.
    THeld(const std::string& path, DWORD share)
        : h_(::CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~THeld() { ::CloseHandle(h_); }
    bool Held() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    // Open for the object's whole life, so the file counts as held exactly within the enclosing
    // scope.
    HANDLE h_;
};

TEST(FileReplace, ReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    // A folder and file name beyond ASCII: the core's UTF-8 reaches the system intact.
    const std::string folder = dir.Path() + "\\R\xc3\xa9glages";
    // Both missing levels are created by one call, which returns 0 on success.
    ASSERT_EQ(MakeDirs(folder + "\\a\\b"), 0);
    ASSERT_TRUE(std::filesystem::is_directory(test::PathOf(folder + "\\a\\b")));
    EXPECT_EQ(MakeDirs(folder + "\\a\\b\\"), 0);  // already there

    const std::string file = folder + "\\courlane\xc3\xa9.cfg";
    ASSERT_EQ(ReplaceFile(file, "A=1\r\n"), 0);
    EXPECT_EQ(ReadBytes(file), "A=1\r\n");
    // A 300000-byte save followed by an empty one shows that the new size comes from the content,
    // not from what the file held before: the empty save must cut the file to zero bytes.
    const std::string big(300000, 'x');
    ASSERT_EQ(ReplaceFile(file, big), 0);
    EXPECT_EQ(ReadBytes(file), big);
    ASSERT_EQ(ReplaceFile(file, ""), 0);
    EXPECT_EQ(ReadBytes(file), "");
    // Starts non-empty so the check proves that ReadWholeFile clears the output for an empty file
    // rather than leaving it as it was.
    std::string back = "stale";
    EXPECT_EQ(ReadWholeFile(file, back), 0);
    EXPECT_EQ(back, "");

    // Only the subfolder and the saved file may remain, so a temporary file left by any of the
    // three saves would show here. The list is sorted because listing order is not assumed.
    std::vector<std::string> names = ListDir(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "courlane\xc3\xa9.cfg"}));
}

TEST(FileReplace, AtOnceThePathAlwaysNamesTheOldOrTheNewFileWithItsAttributes) {
    TempDir dir;
    const std::string file = dir.Path() + "\\hosts";
    // The two versions differ in size (100000 and 70000 bytes), so a torn or half-written read can
    // equal neither of them.
    const std::string contents[] = {std::string(100000, 'a'), std::string(70000, 'b')};
    WriteBytes(file, contents[1]);
    // Hidden and system are set before the saves to check that every replacement carries them over
    // to the new file.
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(::SetFileAttributesW(Wide(file).c_str(), attributes));

    // Another program reads the file all along: it finds it every time, whole.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    // Loops until done is set. Any failed read, or any content matching neither version, counts in
    // bad.
    std::thread reader([&] {
        while (!done) {
            std::string seen;
            if (ReadWholeFile(file, seen) != 0 || (seen != contents[0] && seen != contents[1]))
                ++bad;
            ++reads;
            ::Sleep(1);
        }
    });
    // Alternates the contents: even i writes contents[0] and odd i writes contents[1]. The last
    // pass (i = 59) therefore leaves contents[1], which the read-only check below expects.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(ReplaceFileAtOnce(file, contents[i % 2]), 0);
    done = true;
    reader.join();
    // A read count above zero shows the reader really ran during the saves, so that bad == 0
    // carries weight.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
    // Masking keeps only the two attributes that were set, since the file may carry others.
    EXPECT_EQ(::GetFileAttributesW(Wide(file).c_str()) & attributes, attributes);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"hosts"});

    // A file that may not be written stays as it was; a missing one is made.
    ASSERT_TRUE(::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReplaceFileAtOnce(file, "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadBytes(file), contents[1]);
    ASSERT_EQ(ReplaceFileAtOnce(dir.Path() + "\\new", "y"), 0);
    EXPECT_EQ(ReadBytes(dir.Path() + "\\new"), "y");
}

TEST(FileReplace, FailuresKeepTheOldFileByteForByte) {
    TempDir dir;
    const std::string file = dir.Path() + "\\courlane.cfg";
    const std::string old = "Server.Listen.Port=2525\r\n";
    WriteBytes(file, old);

    {
        // Held by a program that shares nothing.
        THeld holder(file, 0);
        ASSERT_TRUE(holder.Held());
        // With the file open and unshared, the save fails with ERROR_SHARING_VIOLATION. The
        // message built from that code must begin with the action, the path and a colon.
        const int err = ReplaceFile(file, "New=1\r\n");
        EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
        EXPECT_NE(FileErrorText("Cannot write", file, err).find("Cannot write " + file + ": "),
                  std::string::npos);
    }
    // Read only after holder has closed the file, so the old bytes can be read back.
    EXPECT_EQ(ReadBytes(file), old);

    ASSERT_TRUE(::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReplaceFile(file, "New=1\r\n"), ERROR_ACCESS_DENIED);
    // MayWrite follows the read-only attribute: false while it is set, true once it is cleared. A
    // folder also counts as writable.
    EXPECT_FALSE(MayWrite(file));
    EXPECT_EQ(ReadBytes(file), old);
    ASSERT_TRUE(::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(MayWrite(file));
    EXPECT_TRUE(MayWrite(dir.Path()));

    // A folder in the way of the file.
    ASSERT_EQ(MakeDirs(dir.Path() + "\\folder.cfg"), 0);
    // Only a nonzero result is required here; the exact code for a folder standing in the way is
    // not pinned.
    EXPECT_NE(ReplaceFile(dir.Path() + "\\folder.cfg", "x"), 0);

    const int missing = ReplaceFile(dir.Path() + "\\missing\\courlane.cfg", "x");
    // ReplaceFile does not create a missing parent folder. Its error must be one that
    // IsMissingFileError accepts, and the number is printed when it is not.
    EXPECT_TRUE(IsMissingFileError(missing)) << missing;

    std::vector<std::string> names = ListDir(dir.Path());
    std::sort(names.begin(), names.end());
    // Neither the missing folder nor any temporary file was left behind by the failed saves.
    EXPECT_EQ(names, (std::vector<std::string>{"courlane.cfg", "folder.cfg"}));
}

TEST(FileReplace, StaleTemporaryFilesOfOursGoAtTheNextSave) {
    TempDir dir;
    const std::string file = dir.Path() + "\\courlane.cfg";
    WriteBytes(file, "Old=1\r\n");
    // Each name has the shape of a temporary save file: a dot, a target name, ".tmp-" and a
    // suffix. The notes give what must become of each one.
    const std::string names[] = {
        ".courlane.cfg.tmp-aaaaaaaa",  // a killed save's: removed
        ".courlane.cfg.tmp-bbbbbbbb",  // a save in progress (open, unshared): kept
        ".courlane.cfg.tmp-short",     // not a name of ours: kept
        ".other.cfg.tmp-dddddddd",     // another file's: kept
    };
    for (const std::string& name : names)
        WriteBytes(dir.Path() + "\\" + name, std::string(1000, 'x'));
    {
        // FILE_SHARE_READ admits readers but not deletion, so this file stands for a save still
        // under way and must survive the clean-up.
        THeld inUse(dir.Path() + "\\" + names[1], FILE_SHARE_READ);
        ASSERT_TRUE(inUse.Held());
        ASSERT_EQ(ReplaceFile(file, "New=2\r\n"), 0);
    }
    std::vector<std::string> left = ListDir(dir.Path());
    std::sort(left.begin(), left.end());
    // Only the first name is gone. It belongs to courlane.cfg, is not held open, and has a suffix
    // as long as the one that is held.
    EXPECT_EQ(left, (std::vector<std::string>{names[1], names[2], names[3], "courlane.cfg"}));
    EXPECT_EQ(ReadBytes(file), "New=2\r\n");
}

TEST(FileReplace, ReadingInPiecesAndCreatingOnlyWhatIsMissing) {
    TempDir dir;
    const std::string file = dir.Path() + "\\data";
    // Starts true so the test sees ReadFilePieces set it to false when the file does not exist.
    bool opened = true;
    const int err = ReadFilePieces(
        file, [](std::string_view) { return true; }, opened);
    EXPECT_TRUE(IsMissingFileError(err)) << err;
    EXPECT_FALSE(opened);

    // Makes an empty file where none was; the next call on an existing file must leave its content
    // alone.
    ASSERT_EQ(CreateIfMissing(file), 0);
    EXPECT_EQ(ReadBytes(file), "");
    WriteBytes(file, std::string(200000, 'y'));
    ASSERT_EQ(CreateIfMissing(file), 0);  // an existing file stays as it is
    // The 200000 bytes are more than two 65536-byte pieces, so it is the callback returning false
    // that ends the read after two. The byte total shows each piece carried 65536 bytes.
    size_t pieces = 0, bytes = 0;
    ASSERT_EQ(ReadFilePieces(
                  file,
                  [&](std::string_view piece) {
                      ++pieces;
                      bytes += piece.size();
                      return pieces < 2;  // stop after the second
                  },
                  opened),
              0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(pieces, 2u);
    EXPECT_EQ(bytes, 2u * 65536u);

    // The folder keeps its trailing delimiter of either kind, and a bare name gives ".".
    EXPECT_EQ(FolderOf("C:\\a\\b.cfg"), "C:\\a\\");
    EXPECT_EQ(FolderOf("C:/a/b.cfg"), "C:/a/");
    EXPECT_EQ(FolderOf("b.cfg"), ".");
}

}  // namespace
}  // namespace courlane
