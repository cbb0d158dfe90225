// The options window's rules without a display: the fixed-server check, the
// fields read from and stored into the settings, and the version text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_node.h"
#include "form_rules.h"
#include "settings_keys.h"
#include "text_util.h"

namespace courlane {
namespace {

// Each case changes the valid set in one way. The expected refusal carries the field, the grid row
// (-1 for fields outside the grid), the text key to show and an argument, which for a grid row is
// that row's connection name. An empty refusal means OK is accepted.
TEST(FormRules, OkRefusesTheFirstValueThatCanNeverWorkFromTheTop) {
    using F = TOptionsField;
    // Spaces and tabs around the addresses and ports are accepted, so each value is trimmed before
    // it is checked.
    const TOptionsFields good{false, true, " 127.0.0.1 ", " 2525 ", "smtp.example.org", "587"};
    const std::vector<TGridRow> rows = {{"Home", "mail.home.example", "", "Home"},
                                        {"Office", "mail.office.example", "$24b", "Office"}};
    // The cases below show what each flag gates. The first gates the fixed server, the second the
    // grid and the third the listen fields; a false flag skips that group entirely.
    const TOptionsChecks all{true, true, true};
    struct Case {
        TOptionsFields fields;
        std::vector<TGridRow> rows;
        TOptionsChecks checks;
        TFieldRefusal refusal;
    };
    // with copies the valid set and applies one edit, so each case differs from good only by what
    // its lambda sets.
    auto with = [&](auto change) {
        TOptionsFields fields = good;
        change(fields);
        return fields;
    };
    // gridPort edits only the Office row at index 1, which is why every grid refusal reports row 1
    // with the name Office.
    auto gridPort = [&](const char* port) {
        std::vector<TGridRow> changed = rows;
        changed[1].port = port;
        return changed;
    };
    // A port must be a whole number from 1 to 65535. So 0, 70000, a minus sign, a letter and
    // 4294967296 (one past the 32-bit range, so a wrapped parse would see 0) all give
    // FixedPortError. An empty port gives ERREUR506, the same key as a blank address. In the grid,
    // $24b is hexadecimal 24b, which is 587.
    const Case cases[] = {
        {good, rows, all, {}},  // trimmed, hexadecimal as the relay reads it, an empty grid port
        {with([](auto& f) { f.serverIP = " \t "; }), rows, all, {F::ServerIP, -1, "ERREUR506", ""}},
        {with([](auto& f) { f.serverPort = ""; }), rows, all, {F::ServerPort, -1, "ERREUR506", ""}},
        {with([](auto& f) { f.serverPort = "25a"; }),
         rows,
         all,
         {F::ServerPort, -1, "FixedPortError", ""}},
        {with([](auto& f) { f.serverPort = "70000"; }),
         rows,
         all,
         {F::ServerPort, -1, "FixedPortError", ""}},
        {with([](auto& f) { f.serverPort = "0"; }),
         rows,
         all,
         {F::ServerPort, -1, "FixedPortError", ""}},
        {with([](auto& f) { f.serverPort = "-25"; }),
         rows,
         all,
         {F::ServerPort, -1, "FixedPortError", ""}},
        {with([](auto& f) { f.serverPort = "4294967296"; }),
         rows,
         all,
         {F::ServerPort, -1, "FixedPortError", ""}},
        // fixed mode off: the fixed server is not checked
        {with([](auto& f) {
             // With fixed mode off, both an empty address and a port that is not a number pass.
             f.serverIP = "";
             f.serverPort = "x";
         }),
         rows,
         {false, true, true},
         {}},
        {good, gridPort("65536"), all, {F::RasGrid, 1, "GridPortError", "Office"}},
        {good, gridPort("abc"), all, {F::RasGrid, 1, "GridPortError", "Office"}},
        {good, gridPort("65535"), all, {}},
        {good, gridPort("0"), {true, false, true}, {}},  // automatic mode: the grid is grey
        {with([](auto& f) { f.listenIP = "localhost"; }),
         rows,
         all,
         {F::ListenIP, -1, "ListenAddrError", ""}},
        {with([](auto& f) { f.listenIP = "127.0.0.01"; }),
         rows,
         all,
         {F::ListenIP, -1, "ListenAddrError", ""}},
        {with([](auto& f) { f.listenIP = ""; }),
         rows,
         all,
         {F::ListenIP, -1, "ListenAddrError", ""}},
        {with([](auto& f) { f.listenPort = "abc"; }),
         rows,
         all,
         {F::ListenPort, -1, "ListenPortError", ""}},
        {with([](auto& f) { f.listenPort = "0"; }),
         rows,
         all,
         {F::ListenPort, -1, "ListenPortError", ""}},
        {with([](auto& f) { f.listenPort = ""; }),
         rows,
         all,
         {F::ListenPort, -1, "ListenPortError", ""}},
        {with([](auto& f) { f.listenPort = "0"; }), rows, {true, true, false}, {}},  // as it runs
        // from the top: the fixed server before the grid before the listen fields
        {with([](auto& f) {
             // Three bad values at once, but only the first in checking order is reported.
             f.serverPort = "x";
             f.listenPort = "x";
         }),
         gridPort("x"),
         all,
         {F::ServerPort, -1, "FixedPortError", ""}},
        {with([](auto& f) { f.listenPort = "x"; }),
         gridPort("x"),
         all,
         {F::RasGrid, 1, "GridPortError", "Office"}},
    };
    for (const Case& c : cases) {
        const TFieldRefusal got = CheckOptionsFields(c.fields, c.rows, c.checks);
        // The message adds the server port and listen address, the fields most cases change, to
        // show which case failed.
        EXPECT_EQ(got.field, c.refusal.field) << c.fields.serverPort << "/" << c.fields.listenIP;
        EXPECT_EQ(got.row, c.refusal.row);
        EXPECT_EQ(got.key, c.refusal.key);
        EXPECT_EQ(got.arg, c.refusal.arg);
    }
    // A connection's name is shown, its control bytes as "?".
    std::vector<TGridRow> named = gridPort("x");
    // CR and LF are two bytes and give two question marks, so the name cannot split the message
    // into lines.
    named[1].entry = "VPN\r\n";
    EXPECT_EQ(CheckOptionsFields(good, named, all).arg, "VPN??");
}

// Reading writes FALSE back and returns true (must save) only when FixedMode is absent or blank.
// Any other text is kept exactly as stored. A value that trims to true turns fixed mode on, and
// anything else, such as yes, leaves it off.
TEST(FormRules, ReadingStoresFixedModeFalseOnlyWhenItIsBlank) {
    struct Case {
        const char* stored;  // nullptr: absent
        bool mustSave;
        bool fixed;
        const char* after;
    };
    const Case cases[] = {
        {nullptr, true, false, "FALSE"},
        {" \t", true, false, "FALSE"},
        {" true ", false, true, " true "},  // trimmed for the check, kept as stored
        {"yes", false, false, "yes"},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so a FALSE written by one case cannot leak into the next.
        TDataNode tree(nullptr, "Courlane", "");
        if (c.stored)
            tree.WriteValue(kFixedMode, c.stored);
        TOptionsFields fields;
        EXPECT_EQ(ReadOptionsFields(tree, fields), c.mustSave) << (c.stored ? c.stored : "absent");
        EXPECT_EQ(fields.fixed, c.fixed);
        EXPECT_EQ(tree.ReadValue(kFixedMode), c.after);
    }
}

// Reading copies the stored texts without trimming them. DirectMode ignores letter case, so tRuE
// turns automatic mode on. Its spaces still count, so TRUE followed by a space turns it off.
TEST(FormRules, ReadingGivesTheStoredTextsUntrimmedAndTheAutomaticMark) {
    TDataNode tree(nullptr, "Courlane", "");
    tree.WriteValue(kDirectMode, "tRuE");
    tree.WriteValue(kListenAddr, " 127.0.0.1");
    tree.WriteValue(kListenPort, "25");
    tree.WriteValue(kFixedAddr, "smtp.example.org");
    tree.WriteValue(kFixedPort, "587");
    TOptionsFields fields;
    ReadOptionsFields(tree, fields);
    EXPECT_TRUE(fields.automatic);
    EXPECT_EQ(fields.listenIP, " 127.0.0.1");
    EXPECT_EQ(fields.listenPort, "25");
    EXPECT_EQ(fields.serverIP, "smtp.example.org");
    EXPECT_EQ(fields.serverPort, "587");

    tree.WriteValue(kDirectMode, "TRUE ");  // not trimmed: any other text is off
    ReadOptionsFields(tree, fields);
    EXPECT_FALSE(fields.automatic);
}

// The stored listen values are " localhost " and "25". Storing writes the trimmed fields and
// returns true only when a trimmed listen value differs as text from the trimmed stored one. So
// LocalHost counts as a change, and so does 0x19, though it is 25 in hexadecimal.
TEST(FormRules, StoringTrimsAndReportsAListenChangeThatLetterCaseMakes) {
    struct Case {
        const char* listenIP;
        const char* listenPort;
        bool changed;
    };
    const Case cases[] = {
        {"localhost", "25", false},  {"  localhost\t", " 25 ", false}, {"LocalHost", "25", true},
        {"localhost", "2525", true}, {"localhost", "0x19", true},      {"", "25", true},
    };
    for (const Case& c : cases) {
        TDataNode tree(nullptr, "Courlane", "");
        tree.WriteValue(kListenAddr, " localhost ");
        tree.WriteValue(kListenPort, "25");
        TOptionsFields fields;
        fields.fixed = true;
        fields.listenIP = c.listenIP;
        fields.listenPort = c.listenPort;
        fields.serverIP = " smtp.example.org ";
        fields.serverPort = "\t587";
        EXPECT_EQ(StoreOptionsFields(tree, fields), c.changed) << c.listenIP << ":" << c.listenPort;
        // The listen address is written trimmed, even when it is empty.
        EXPECT_EQ(tree.ReadValue(kListenAddr), Trim(c.listenIP)) << c.listenIP;
        EXPECT_EQ(tree.ReadValue(kFixedAddr), "smtp.example.org");
        EXPECT_EQ(tree.ReadValue(kFixedPort), "587");
        // Fixed mode true is stored as the text TRUE, whatever text was there before.
        EXPECT_EQ(tree.ReadValue(kFixedMode), "TRUE");
        // the same fields a second time change nothing
        EXPECT_FALSE(StoreOptionsFields(tree, fields));
    }
}

// After trimming, width and height must both be decimal whole numbers from 1 to 32767. An
// exponent, a unit, a value out of range or an empty value makes the read fail, and the size
// passed in is left untouched.
TEST(FormRules, StoredWindowSizeMustBeTwoSensibleWholeNumbers) {
    const struct {
        const char* width;
        const char* height;
        bool valid;
    } cases[] = {
        {"800", "600", true},
        {" 800 ", "600\t", true},
        {"1", "32767", true},
        {"0", "600", false},
        {"-800", "600", false},
        {"800", "32768", false},
        {"800", "", false},
        {"", "", false},
        {"8e2", "600", false},
        {"800px", "600", false},
        {"99999999999", "600", false},
    };
    for (const auto& c : cases) {
        TDataNode tree(nullptr, "Courlane", "");
        tree.WriteValue(kWindowWidth, c.width);
        tree.WriteValue(kWindowHeight, c.height);
        // Starting from {1, 1} lets a failed read be checked for writing nothing into size.
        TWindowSize size{1, 1};
        EXPECT_EQ(ReadWindowSize(tree, size), c.valid) << c.width << "x" << c.height;
        if (!c.valid) {
            EXPECT_EQ(size, (TWindowSize{1, 1})) << "left as it was";
        }
    }
}

// Storing compares the new size with the stored one. Only when nothing is stored does it compare
// with the initial size, so a window never resized adds no keys. It returns true exactly when it
// writes.
TEST(FormRules, WindowSizeIsWrittenOnlyWhenItChangedFromWhatIsStored) {
    const TWindowSize initial{561, 333};
    TDataNode tree(nullptr, "Courlane", "");
    EXPECT_FALSE(StoreWindowSize(tree, initial, initial));  // nobody resized it
    EXPECT_EQ(tree.ReadValue(kWindowWidth), "");
    EXPECT_TRUE(StoreWindowSize(tree, {800, 600}, initial));
    TWindowSize size;
    ASSERT_TRUE(ReadWindowSize(tree, size));
    EXPECT_EQ(size, (TWindowSize{800, 600}));
    EXPECT_FALSE(StoreWindowSize(tree, {800, 600}, initial));
    // Going back to the first size still writes, because the stored 800x600 differs from it;
    // comparing with initial alone would leave the old size stored.
    EXPECT_TRUE(StoreWindowSize(tree, initial, initial));  // back to the first size
    EXPECT_EQ(tree.ReadValue(kWindowHeight), "333");
}

// A non-empty version text is returned as it stands. Only an empty one falls back to the four
// numbers joined with dots.
TEST(FormRules, VersionTextWinsOverTheFourNumbers) {
    const int numbers[4] = {1, 2, 30, 4};
    EXPECT_EQ(FileVersionText("", numbers), "1.2.30.4");
    EXPECT_EQ(FileVersionText("2.0 beta", numbers), "2.0 beta");
}

}  // namespace
}  // namespace courlane
