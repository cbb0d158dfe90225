// The options window's rules without a display: the fixed-server check, the
// fields read from and stored into the settings, and the version text.
#include <gtest/gtest.h>

#include <string>

#include "data_node.h"
#include "form_rules.h"
#include "settings_keys.h"
#include "text_util.h"

namespace courlane {
namespace {

TEST(FormRules, FixedServerCheckRefusesOnlyEmptyAddressZeroAndNonIntegers) {
    struct Case {
        const char* ip;
        const char* port;
        bool accepted;
    };
    const Case cases[] = {
        {"smtp.example.org", "25", true},
        {" smtp.example.org ", " 587 ", true},  // trimmed
        {"smtp.example.org", "-25", true},      // negative passes
        {"smtp.example.org", "$19", true},      // hexadecimal as the port check reads it
        {"smtp.example.org", "0", false},
        {"smtp.example.org", "-0", false},
        {"smtp.example.org", "", false},  // empty is not an integer here
        {"smtp.example.org", "2 5", false},
        {"smtp.example.org", "25a", false},
        {"smtp.example.org", "4294967296", false},  // beyond 32 bits
        {"", "25", false},
        {" \t ", "25", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FixedServerAccepted(c.ip, c.port), c.accepted) << c.ip << " / " << c.port;
}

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
        TDataNode tree(nullptr, "Courlane", "");
        if (c.stored)
            tree.WriteValue(kFixedMode, c.stored);
        TOptionsFields fields;
        EXPECT_EQ(ReadOptionsFields(tree, fields), c.mustSave) << (c.stored ? c.stored : "absent");
        EXPECT_EQ(fields.fixed, c.fixed);
        EXPECT_EQ(tree.ReadValue(kFixedMode), c.after);
    }
}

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
        EXPECT_EQ(tree.ReadValue(kListenAddr), Trim(c.listenIP)) << c.listenIP;
        EXPECT_EQ(tree.ReadValue(kFixedAddr), "smtp.example.org");
        EXPECT_EQ(tree.ReadValue(kFixedPort), "587");
        EXPECT_EQ(tree.ReadValue(kFixedMode), "TRUE");
        // the same fields a second time change nothing
        EXPECT_FALSE(StoreOptionsFields(tree, fields));
    }
}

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
        TWindowSize size{1, 1};
        EXPECT_EQ(ReadWindowSize(tree, size), c.valid) << c.width << "x" << c.height;
        if (!c.valid) {
            EXPECT_EQ(size, (TWindowSize{1, 1})) << "left as it was";
        }
    }
}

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
    EXPECT_TRUE(StoreWindowSize(tree, initial, initial));  // back to the first size
    EXPECT_EQ(tree.ReadValue(kWindowHeight), "333");
}

TEST(FormRules, VersionTextWinsOverTheFourNumbers) {
    const int numbers[4] = {1, 2, 30, 4};
    EXPECT_EQ(FileVersionText("", numbers), "1.2.30.4");
    EXPECT_EQ(FileVersionText("2.0 beta", numbers), "2.0 beta");
}

}  // namespace
}  // namespace courlane
