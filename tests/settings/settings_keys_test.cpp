// The defaults applied after every load, and the choice of the language.
#include <gtest/gtest.h>

#include "settings_keys.h"

namespace courlane {
namespace {

TEST(LoadDefaults, EmptyTreeGetsTheDefaults) {
    TDataNode tree(nullptr, "Courlane", "");
    ApplyLoadDefaults(tree);
    EXPECT_EQ(tree.ReadValue("Server.Listen.Addr"), "127.0.0.1");
    EXPECT_EQ(tree.ReadValue("Server.Listen.Port"), "25");
    EXPECT_EQ(tree.ReadValue("Server.DirectTunnellingMode"), "TRUE");
    EXPECT_EQ(tree.FindNode("Server.ModeTunnelling"), nullptr);
}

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
        if (*c.stored)
            tree.WriteValue("Courlane.Language", c.stored);
        EXPECT_EQ(ChooseLanguage(tree, c.systemFrench), c.language) << c.stored;
        EXPECT_EQ(tree.ReadValue("Courlane.Language"), c.storedAfter) << c.stored;
    }
}

}  // namespace
}  // namespace courlane
