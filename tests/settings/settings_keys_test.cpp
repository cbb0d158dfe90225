// The defaults applied after every load, and the choice of the language.
#include <gtest/gtest.h>

#include "settings_keys.h"

namespace courlane {
namespace {

// Each pair must encode one way and decode the other. The bytes '.', '=' and '%', control bytes,
// 0x7F, and blanks at either end become %XX with upper-case hex. Inner blanks, '#', '-' and bytes
// from 0x80 up stay as they are.
TEST(KeyName, OnlyBytesThatWouldBreakAKeyAreEscaped) {
    const struct {
        std::string name, segment;
    } cases[] = {
        {"Home ISP", "Home ISP"},  // as every earlier version stored it
        {"Caf\xc3\xa9 Wi-Fi #2", "Caf\xc3\xa9 Wi-Fi #2"},
        {"Office 2.4GHz", "Office 2%2E4GHz"},
        {"Home.SMTP=127.0.0.3 x", "Home%2ESMTP%3D127%2E0%2E0%2E3 x"},
        {"Z\rRAS.Provider.Home.SMTP=evil\rQ", "Z%0DRAS%2EProvider%2EHome%2ESMTP%3Devil%0DQ"},
        {"50%", "50%25"},
        {std::string("a\0\n\x1a\x7f\x80", 6), "a%00%0A%1A%7F\x80"},
        {"  two  blanks  ", "%20%20two  blanks%20%20"},
        {"   ", "%20%20%20"},
        {"..", "%2E%2E"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeKeyName(c.name), c.segment) << c.name;
        EXPECT_EQ(DecodeKeyName(c.segment), c.name) << c.segment;
    }
    // Every byte, also at either end, comes back; no segment holds a byte that ends one.
    for (int b = 0; b < 256; ++b) {
        const std::string name =
            std::string(1, static_cast<char>(b)) + "x" + std::string(1, static_cast<char>(b));
        const std::string segment = EncodeKeyName(name);
        EXPECT_EQ(DecodeKeyName(segment), name) << b;
        // The length 5 keeps the NUL in the set; without it the literal would end before the NUL.
        EXPECT_EQ(segment.find_first_of(std::string(".=\r\n\0", 5)), std::string::npos) << b;
        // Every segment starts above 32, so for b = 32 the leading blank must come out as %20.
        EXPECT_GT(static_cast<unsigned char>(segment.front()), 32) << b;
    }
    // What no encoding writes reads as it stands: a lone or malformed "%".
    for (const char* text : {"%", "%4", "%G1", "100%OK", "a%"})
        EXPECT_EQ(DecodeKeyName(text), text);
    // Hex digits are read in either case.
    EXPECT_EQ(DecodeKeyName("%2e%2E"), "..");
}

TEST(LoadDefaults, EmptyTreeGetsTheDefaults) {
    TDataNode tree(nullptr, "Courlane", "");
    ApplyLoadDefaults(tree);
    EXPECT_EQ(tree.ReadValue("Server.Listen.Addr"), "127.0.0.1");
    EXPECT_EQ(tree.ReadValue("Server.Listen.Port"), "25");
    EXPECT_EQ(tree.ReadValue("Server.DirectTunnellingMode"), "TRUE");
    EXPECT_EQ(tree.FindNode("Server.ModeTunnelling"), nullptr);
}

// Only true or false, matched in any case and without trimming, stay as written. Any other value
// becomes TRUE, including an empty one or " FALSE" with its leading blank. An address already set
// is kept.
TEST(LoadDefaults, AutomaticSwitchKeepsEitherWordInAnyCase) {
    const struct {
        const char* stored;
        const char* after;
    } cases[] = {{"false", "false"}, {"FaLsE", "FaLsE"}, {"true", "true"},   {"TRUE", "TRUE"},
                 {"yes", "TRUE"},    {"0", "TRUE"},      {" FALSE", "TRUE"}, {"", "TRUE"}};
    for (const auto& c : cases) {
        TDataNode tree(nullptr, "Courlane", "");
        tree.WriteValue("Server.DirectTunnellingMode", c.stored);
        tree.WriteValue("Server.Listen.Addr", "10.1.2.3");
        ApplyLoadDefaults(tree);
        EXPECT_EQ(tree.ReadValue("Server.DirectTunnellingMode"), c.after) << c.stored;
        EXPECT_EQ(tree.ReadValue("Server.Listen.Addr"), "10.1.2.3");
    }
}

// FR or US stored in any case is returned upper-cased and left as stored. Any other value, or
// none, gives FR when the system is French and US otherwise, and that result is written back: "DE"
// with a French system returns FR and stores FR.
TEST(ChooseLanguage, StoredValueWinsInAnyCaseElseTheSystemDefaultIsStored) {
    const struct {
        const char* stored;
        bool systemFrench;
        const char* language;
        const char* storedAfter;
    } cases[] = {
        {"fr", false, "FR", "fr"},  {"Us", true, "US", "Us"},  {"FR", false, "FR", "FR"},
        {"DE", true, "FR", "FR"},   {"DE", false, "US", "US"}, {"", true, "FR", "FR"},
        {" FR", false, "US", "US"},
    };
    for (const auto& c : cases) {
        TDataNode tree(nullptr, "Courlane", "");
        // An empty stored text stands for a key that is left absent.
        if (*c.stored)
            tree.WriteValue("Courlane.Language", c.stored);
        EXPECT_EQ(ChooseLanguage(tree, c.systemFrench), c.language) << c.stored;
        EXPECT_EQ(tree.ReadValue("Courlane.Language"), c.storedAfter) << c.stored;
    }
}

}  // namespace
}  // namespace courlane
