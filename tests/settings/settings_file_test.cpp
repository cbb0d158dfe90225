/*
 * Checks the text form of a settings tree and the code that reads and writes it. Each node becomes
 * a line holding its full dotted path, '=' and its value, in name order with CR LF ends. The
 * reader turns lines back into values under rules for line ends, blanks, control bytes and byte
 * 26. Files are read in any of four encodings and saved in the one they came in. TSettingsStore
 * wraps Load and Save, and once a load was partial it refuses every save until a later load
 * succeeds, so a file it could not fully read is never overwritten.
 */
#include "settings_file.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "test_support.h"
#include "text_util.h"
#include "tree_dump.h"

namespace courlane {
namespace {

using test::Dump;
using test::ListDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Loads bytes written to a fresh file.
std::string LoadBytes(TDataNode& root, const std::string& bytes) {
    // A fresh temporary folder per call, so no earlier file can leak in; the returned dump lets
    // cases compare whole trees as text.
    TempDir dir;
    WriteBytes(dir / "courlane.cfg", bytes);
    LoadFromFile(root, dir / "courlane.cfg");
    return Dump(root);
}

// The root's own name and value never appear, and every other node gets a line. Parents come
// before children and siblings in name order, so the later-written Courlane branch comes first and
// RAS.Provider.MyISP precedes its SMTP child.
TEST(SettingsFile, SaveWritesEveryNodeDepthFirstWithCrLf) {
    TempDir dir;
    TDataNode root(nullptr, "Courlane", "https://courlane.example.org/");
    root.WriteValue("Server.Listen.Port", "25");
    root.WriteValue("Server.Listen.Addr", "127.0.0.1");
    root.WriteValue("Courlane.Language", "FR");
    root.WriteValue("RAS.Provider.MyISP.SMTP", "192.0.2.10");
    root.WriteValue("RAS.Provider.MyISP", "14/12/2003 10:12:31");
    root.WriteValue("Server.DirectTunnellingMode", "FALSE");
    SaveToFile(root, dir / "courlane.cfg");
    EXPECT_EQ(ReadBytes(dir / "courlane.cfg"),
              "Courlane=\r\nCourlane.Language=FR\r\nRAS=\r\nRAS.Provider=\r\n"
              "RAS.Provider.MyISP=14/12/2003 10:12:31\r\nRAS.Provider.MyISP.SMTP=192.0.2.10\r\n"
              "Server=\r\nServer.DirectTunnellingMode=FALSE\r\nServer.Listen=\r\n"
              "Server.Listen.Addr=127.0.0.1\r\nServer.Listen.Port=25\r\n");
    // Only the target file remains, so the save leaves no working file behind.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"courlane.cfg"});

    // A root with a value but no children writes an empty file.
    TDataNode empty(nullptr, "", "x");
    SaveToFile(empty, dir / "courlane.cfg");
    EXPECT_EQ(ReadBytes(dir / "courlane.cfg"), "");
}

TEST(SettingsFile, ReadingFollowsTheLineRules) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string tree;
    };
    // Each case pairs raw file bytes with the dump expected after loading them. Empty lines,
    // including those made by CR CR LF or LF CR, add nothing, and bytes from 26 on are ignored.
    const Case cases[] = {
        {"empty file", "", ""},
        {"LF alone ends a line", "A=1\nB=2\nC=3\n", "A=1\nB=2\nC=3\n"},
        {"CR, CR LF, LF, last line without end", "A=1\rB=2\r\nC=3\nD=4", "A=1\nB=2\nC=3\nD=4\n"},
        {"CR CR LF is a line and an empty line", "A=1\r\r\nB=2\r\n", "A=1\nB=2\n"},
        {"LF CR is two line ends", "A=1\n\rB=2\n\n", "A=1\nB=2\n"},
        {"a line of blanks between LF ends", "A=1\n \t\nB=2", "A=1\nB=2\n"},
        {"byte 26 ends the file after LF ends", std::string("A=1\nB=2\x1a\nC=3\n", 13),
         "A=1\nB=2\n"},
        {"byte 26 ends the file", std::string("A=1\r\nB=2\x1a\r\nC=3\r\n", 15), "A=1\nB=2\n"},
        {"blanks around = stay in key and value", "  Server.Listen.Addr = 10.0.0.1 \r\n",
         "Server=\nServer.Listen=\nServer.Listen.Addr = 10.0.0.1\n"},
        {"control bytes trimmed, blank lines skipped", "\t\x01 A=1\x02\r\n \r\n\r\n\x7f=2\r\n",
         "A=1\n\x7f=2\n"},
        {"split at the first =", "A==b=c\r\n", "A==b=c\n"},
        {"same key in other case: first name, last value", "port=1\r\nPORT=2\r\nPort=3\r\n",
         "port=3\n"},
        {"a line without = empties the value", "A=1\r\nA\r\nB.C\r\n", "A=\nB=\nB.C=\n"},
        {"a child before its parent", "X.Y=2\r\nX=1\r\n", "X=1\nX.Y=2\n"},
    };
    for (const Case& c : cases) {
        TDataNode root(nullptr, "", "");
        EXPECT_EQ(LoadBytes(root, c.bytes), c.tree) << c.what;
    }
}

// Line ends are trimmed, but the split at '=' keeps inner blanks. The key stored is therefore
// 'Server.Listen.Addr ' with a trailing blank, and the value starts with one.
TEST(SettingsFile, BlanksAroundEqualsLeaveTheRealKeyUnset) {
    TDataNode root(nullptr, "", "");
    LoadBytes(root, "Server.Listen.Addr = 10.0.0.1\r\n");
    EXPECT_EQ(root.ReadValue("Server.Listen.Addr"), "");
    EXPECT_EQ(root.ReadValue("Server.Listen.Addr "), " 10.0.0.1");
}

// A line with nothing before '=' sets the root's value, which SaveToFile never writes, so a reload
// would lose it.
TEST(SettingsFile, EmptyKeySetsTheRootWhichIsNeverWritten) {
    TempDir dir;
    TDataNode root(nullptr, "Courlane", "");
    LoadBytes(root, "=web\r\nA=1\r\n");
    EXPECT_EQ(root.Value(), "web");
    EXPECT_EQ(root.Count(), 1);
    SaveToFile(root, dir / "f");
    EXPECT_EQ(ReadBytes(dir / "f"), "A=1\r\n");
}

// The key and '=' take 2 bytes and the value 65533, making 65535. The CR is thus the 65536th byte,
// last in the first block, and its LF opens the second.
TEST(SettingsFile, CrLfSplitAcrossReadBlocks) {
    // The reader takes 64 KiB at a time; put the CR last in the first block.
    const std::string value(65536 - 3, 'v');
    TDataNode root(nullptr, "", "");
    LoadBytes(root, "A=" + value + "\r\nB=2\r\n");
    EXPECT_EQ(root.Count(), 2);
    EXPECT_EQ(root.ReadValue("A"), value);
    EXPECT_EQ(root.ReadValue("B"), "2");
}

// A key of depth names "k.k.k...".
std::string DeepKey(int depth) {
    std::string key = "k";
    for (int i = 1; i < depth; ++i)
        key += ".k";
    return key;
}

// A key exactly kMaxKeyDepth names deep loads and is written back as the last line of the text.
TEST(SettingsFile, KeysUpToTheDepthLimitLoadAndDeeperOnesMakeThePartial) {
    TempDir dir;
    const std::string file = dir / "courlane.cfg";
    const std::string deepest = DeepKey(kMaxKeyDepth);
    WriteBytes(file, "A=1\r\n" + deepest + "=v\r\n");
    TDataNode root(nullptr, "", "");
    LoadFromFile(root, file);
    EXPECT_EQ(root.ReadValue(deepest), "v");
    const std::string text = SettingsText(root);
    EXPECT_EQ(text.substr(text.size() - deepest.size() - 4), deepest + "=v\r\n");

    // 20,000 and 100,000 levels: the other lines load, the file stays as it is.
    for (const int depth : {kMaxKeyDepth + 1, 20000, 100000}) {
        // A key one level too deep, or far deeper, marks the load partial. The lines around it
        // still load, the old tree is gone since Dump shows only A and B, and Save refuses and
        // leaves the file byte for byte.
        const std::string bytes = "A=1\n" + DeepKey(depth) + "=v\nB=2\n";
        WriteBytes(file, bytes);
        TSettingsStore store;
        EXPECT_FALSE(store.Load(root, file)) << depth;
        EXPECT_TRUE(store.Partial()) << depth;
        EXPECT_EQ(Dump(root), "A=1\nB=2\n") << depth;
        EXPECT_FALSE(store.Save(root, file)) << depth;
        EXPECT_EQ(ReadBytes(file), bytes) << depth;
    }
}

// Runs work on a thread with a stack of the given size, where a recursion a few thousand
// levels deep would overflow.
void OnSmallStack(const std::function<void()>& work, size_t stackSize = 128 * 1024) {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, stackSize), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create needs.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attr);
}

// Each step runs on a 128 KiB stack, so a walk that recursed once per level would overflow there.
TEST(SettingsFile, DeepTreesAreWrittenReadAndFreedWithoutRecursion) {
    TempDir dir;
    // Written: a chain of 5,000 names (a 12 MB text, each line repeating its path).
    auto chain = std::make_unique<TDataNode>(nullptr, "", "");
    TDataNode* node = new TDataNode(chain.get(), "k", "");
    // The first node is k and the next 4999 are named with the empty string, so the paths are k,
    // k., k.. and so on.
    for (int i = 1; i < 5000; ++i)
        node = new TDataNode(node, "", "");
    node->SetValue("end");
    std::string text;
    OnSmallStack([&] { text = SettingsText(*chain); });
    EXPECT_EQ(text.substr(0, 9), "k=\r\nk.=\r\n");
    // The last line is k, 4999 dots, '=end' and CR LF: 1 + 4999 + 6 = 5006 bytes.
    EXPECT_EQ(text.substr(text.size() - 5000 - 6), "k" + std::string(4999, '.') + "=end\r\n");
    // Freed: 200,000 levels, by Clear and by the destructor.
    for (int i = 0; i < 200000; ++i)
        node = new TDataNode(node, "k", "");
    // Adds 200,000 levels under the end of the chain, freed by Clear on the small stack.
    OnSmallStack([&] { chain->GetChild(0)->Clear(); });
    EXPECT_EQ(chain->GetChild(0)->Count(), 0);
    for (int i = 0; i < 200000; ++i)
        node = new TDataNode(i == 0 ? chain.get() : node, i == 0 ? "j" : "k", "");
    OnSmallStack([&] { chain.reset(); });
    // Read: a key of 100,000 names, left out without a deep walk.
    WriteBytes(dir / "courlane.cfg", "A=1\r\n" + DeepKey(100000) + "=v\r\n");
    // Here the stack is 1 MiB. The too-deep key makes LoadFromFile throw ESettingsFileError after
    // the line before it has loaded.
    OnSmallStack(
        [&] {
            TDataNode root(nullptr, "", "");
            EXPECT_THROW(LoadFromFile(root, dir / "courlane.cfg"), ESettingsFileError);
            EXPECT_EQ(Dump(root), "A=1\n");
        },
        1024 * 1024);
}

// Makes 20,000 keys, odd ones ending in 'a' and even ones in 'B', with random numbers that can
// repeat; exact repeats collapse to one child.
TEST(SettingsFile, KeysInAnyOrderComeOutInNameOrder) {
    std::mt19937 rng(4242);
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i)
        names.push_back("Key" + std::to_string(rng() % 1000000) + (i % 2 ? "a" : "B"));
    std::string bytes;
    for (const std::string& name : names)
        bytes += "Wide." + name + "=" + name + "\n";
    TDataNode root(nullptr, "", "");
    LoadBytes(root, bytes);
    // The expected order is sorted with CompareText, with duplicates that are equal under SameText
    // dropped.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(), SameText), names.end());
    const TDataNode& wide = *root.FindNode("Wide");
    ASSERT_EQ(wide.Count(), static_cast<int>(names.size()));
    // Compares every 997th child, which samples the list from first to last.
    for (int i = 0; i < wide.Count(); i += 997) {
        EXPECT_EQ(wide.GetChildName(i), names[static_cast<size_t>(i)]);
        EXPECT_EQ(wide.GetChild(i)->Value(), names[static_cast<size_t>(i)]);
    }
}

// The tree is emptied even when the file cannot be opened, and a successful load keeps nothing of
// the old tree.
TEST(SettingsFile, LoadClearsFirstAndFailsOnAMissingFile) {
    TempDir dir;
    TDataNode root(nullptr, "", "");
    root.WriteValue("Old", "1");
    EXPECT_THROW(LoadFromFile(root, dir / "missing.cfg"), std::runtime_error);
    EXPECT_EQ(root.Count(), 0);

    root.WriteValue("Old", "1");
    LoadBytes(root, "New=2\r\n");
    EXPECT_EQ(Dump(root), "New=2\n");
}

// Random trees of up to four levels must survive a save and load unchanged. Names and values are
// drawn only from bytes the format can carry.
TEST(SettingsFile, SaveAndLoadRoundTripRandomTrees) {
    std::mt19937 rng(20031214);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Any byte the format can carry in a name: not "=", ".", CR, LF or 26.
    auto nameByte = [&] {
        for (;;) {
            const char c = static_cast<char>(pick(256));
            if (c != '=' && c != '.' && c != '\r' && c != '\n' && c != 26)
                return c;
        }
    };
    auto text = [&](int maxLen, auto byteFn) {
        std::string s(static_cast<size_t>(pick(maxLen + 1)), ' ');
        for (char& c : s)
            c = byteFn();
        return s;
    };
    auto valueByte = [&] {
        for (;;) {
            const char c = static_cast<char>(pick(256));
            if (c != '\r' && c != '\n' && c != 26)
                return c;
        }
    };
    std::function<void(TDataNode&, int, bool)> grow = [&](TDataNode& node, int depth, bool top) {
        const int children = depth > 3 ? 0 : pick(5);
        for (int i = 0; i < children; ++i) {
            std::string name = text(pick(3) == 0 ? 2 : 12, nameByte);
            // A top-level name that is empty or starts with a byte up to 32 would give a line
            // whose key is blank or loses its start to trimming, so an N is put in front.
            if (top && (name.empty() || static_cast<unsigned char>(name[0]) <= 32)) {
                name = "N" + name;  // not insert(0, ...): GCC 12 at -O3 warns falsely on it
            }
            std::string value = text(pick(2) == 0 ? 0 : 20, valueByte);
            // Bytes up to 32 at the end of a value would be trimmed off its line, so they are
            // removed first.
            while (!value.empty() && static_cast<unsigned char>(value.back()) <= 32) {
                value.pop_back();
            }
            TDataNode* child;
            try {
                child = new TDataNode(&node, name, value);
            } catch (const EStringListError&) {
                continue;  // the name is already taken in some letter case
            }
            grow(*child, depth + 1, false);
        }
    };
    TempDir dir;
    for (int round = 0; round < 300; ++round) {
        TDataNode tree(nullptr, "", "");
        grow(tree, 0, true);
        SaveToFile(tree, dir / "courlane.cfg");
        TDataNode back(nullptr, "", "");
        LoadFromFile(back, dir / "courlane.cfg");
        ASSERT_EQ(Dump(back), Dump(tree)) << "round " << round;
    }
}

}  // namespace
}  // namespace courlane

namespace courlane {
namespace {

// The bytes of text in encoding, as an editor would save them.
std::string Encoded(const std::string& text, TTextEncoding encoding) {
    // Uses EXPECT rather than ASSERT because this helper returns a value; a failed encode shows as
    // a test failure with whatever bytes came back.
    std::string bytes;
    EXPECT_TRUE(EncodeText(text, encoding, bytes));
    return bytes;
}

// The four encodings the reader recognises and the saver keeps.
const TTextEncoding kEncodings[] = {TTextEncoding::Plain, TTextEncoding::Utf8Bom,
                                    TTextEncoding::Utf16Le, TTextEncoding::Utf16Be};

// Each encoding must load the same three keys, be recognised when fed one byte at a time, and be
// reused by a save.
TEST(SettingsFile, EditorEncodingsAreReadAndKeptBySaves) {
    const std::string text =
        "Server.DirectTunnellingMode=FALSE\r\nServer.ModeTunnelling=TRUE\r\n"
        "RAS.Provider.Caf\xC3\xA9 \xF0\x9F\x98\x80.SMTP=smtp.example\r\n";
    TempDir dir;
    const std::string file = dir / "courlane.cfg";
    for (const TTextEncoding encoding : kEncodings) {
        const std::string bytes = Encoded(text, encoding);
        WriteBytes(file, bytes);
        TSettingsStore store;
        TDataNode tree(nullptr, "", "");
        ASSERT_TRUE(store.Load(tree, file)) << store.LastError();
        EXPECT_EQ(tree.ReadValue("Server.DirectTunnellingMode"), "FALSE");
        EXPECT_EQ(tree.ReadValue("Server.ModeTunnelling"), "TRUE");
        EXPECT_EQ(tree.ReadValue("RAS.Provider.Caf\xC3\xA9 \xF0\x9F\x98\x80.SMTP"), "smtp.example");
        EXPECT_EQ(tree.Count(), 2) << "no key made of the mark";

        // Fed a byte at a time, the mark and the units split everywhere.
        TDataNode bytewise(nullptr, "", "");
        TSettingsReader reader(bytewise);
        for (const char c : bytes)
            reader.Feed(std::string_view(&c, 1));
        reader.Finish();
        EXPECT_EQ(reader.Encoding(), encoding);
        EXPECT_EQ(Dump(bytewise), Dump(tree));

        // A new key makes the save write changed text, which must be the current text in the same
        // encoding.
        tree.WriteValue("Server.TX.Addr", "smtp.example");
        ASSERT_TRUE(store.Save(tree, file)) << store.LastError();
        EXPECT_EQ(ReadBytes(file), Encoded(SettingsText(tree), encoding));
    }
}

// When the chosen encoding cannot carry the text, or the text opens like a byte-order mark and
// would be misread on load, the save writes UTF-8 with its mark instead. Reading that back gives
// the same tree.
TEST(SettingsFile, TextAnEncodingCannotHoldGoesBehindAUtf8Mark) {
    struct {
        const char* what;
        std::string name;
        TTextEncoding encoding;
    } cases[] = {
        {"a byte that is no UTF-8, for UTF-16", "A\xFF", TTextEncoding::Utf16Le},
        {"plain text opening like a UTF-16 mark", "\xFE\xFFkey", TTextEncoding::Plain},
        {"plain text opening like a UTF-8 mark", "\xEF\xBB\xBFkey", TTextEncoding::Plain},
    };
    for (const auto& c : cases) {
        TDataNode tree(nullptr, "", "");
        tree.WriteValue(c.name, "v");
        const std::string bytes = SettingsFileBytes(tree, c.encoding);
        EXPECT_EQ(bytes, "\xEF\xBB\xBF" + SettingsText(tree)) << c.what;
        TDataNode back(nullptr, "", "");
        TSettingsReader reader(back);
        reader.Feed(bytes);
        reader.Finish();
        EXPECT_EQ(Dump(back), Dump(tree)) << c.what;
    }
}

// A load that did not read the whole file sets Partial and LastError, and from then on Save leaves
// the file as it is.
TEST(SettingsStore, UnreadFilesAreNeverWrittenOver) {
    TempDir dir;
    WriteBytes(dir / "plain", "not a folder");
    const std::string kept = "Server.ModeTunnelling=TRUE\r\n";
    struct {
        const char* what;
        std::string folder;  // where the settings file is looked for
        std::string bytes;   // what is there at start; "" for no file
        std::string reason;  // the end of the reason saves are off
    } cases[] = {
        {"a folder that is not there yet", dir / "share", "",
         " (the folder " + dir / "share" + "/ cannot be found)"},
        {"a file where the folder should be", dir / "plain", "",
         " (the folder " + dir / "plain" + "/ cannot be found)"},
        {"UTF-16 that ends in half a unit", dir / "odd",
         Encoded("Server.ModeTunnelling=TRUE\r\n", TTextEncoding::Utf16Le) + "x",
         ": its UTF-16 text ends in half a character"},
    };
    // The error names the file and ends with the case's reason.
    for (const auto& c : cases) {
        const std::string file = c.folder + "/courlane.cfg";
        if (!c.bytes.empty()) {
            std::filesystem::create_directory(test::PathOf(c.folder));
            WriteBytes(file, c.bytes);
        }
        TSettingsStore store;
        TDataNode tree(nullptr, "", "");
        EXPECT_FALSE(store.Load(tree, file)) << c.what;
        EXPECT_TRUE(store.Partial()) << c.what;
        EXPECT_FALSE(store.FirstStart()) << c.what;
        const std::string& error = store.LastError();
        EXPECT_NE(error.find(file), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.substr(error.size() - std::min(error.size(), c.reason.size())), c.reason)
            << c.what << ": " << error;

        // The folder comes back with the file: no save writes over it, and the reason stays.
        if (c.bytes.empty()) {
            // Where there was no file, the folder is now made and given a file, so the following
            // Save has something it must not overwrite.
            std::filesystem::remove(test::PathOf(c.folder));
            std::filesystem::create_directory(test::PathOf(c.folder));
            WriteBytes(file, kept);
        }
        const std::string before = ReadBytes(file);
        tree.WriteValue("Server.ModeTunnelling", "FALSE");
        EXPECT_FALSE(store.Save(tree, file)) << c.what;
        EXPECT_EQ(ReadBytes(file), before) << c.what;
        EXPECT_EQ(store.LastError(), error) << c.what;
        // A file that ends in half a UTF-16 unit is not loaded again here.
        if (!c.bytes.empty())
            continue;
        // The next start reads it as usual.
        EXPECT_TRUE(store.Load(tree, file)) << c.what;
        // A successful load clears Partial.
        EXPECT_FALSE(store.Partial()) << c.what;
        EXPECT_EQ(tree.ReadValue("Server.ModeTunnelling"), "TRUE") << c.what;
    }
}

}  // namespace
}  // namespace courlane
