#include "ras_table.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <ctime>

#include "fake_dialup.h"

namespace courlane {
namespace {

std::string Clock() {
    return "01/02/2003 04:05:06";
}

TEST(ProviderTable, DefaultServerByEntryName) {
    const std::string wanadoo = DefaultSmtpForEntry("wanadoo");
    const std::string worldOnline = DefaultSmtpForEntry("World Online");
    ASSERT_NE(wanadoo, "");
    ASSERT_NE(worldOnline, "");
    struct {
        const char* name;
        std::string host;
    } cases[] = {
        {"Wanadoo ADSL", wanadoo},
        {"wanadoo", wanadoo},
        {"Wanabee", wanadoo},
        {"Freedom", DefaultSmtpForEntry("FREE")},
        {"World Online", worldOnline},
        {"WorldOnline", worldOnline},
        {"Online World", worldOnline},
        {"WOL", worldOnline},
        {"Worldnet", ""},
        {"", ""},
        {"Free Wanadoo", wanadoo},  // rule order: WANADOO before FREE
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSmtpForEntry(c.name), c.host) << c.name;

    // The seven providers have seven distinct servers.
    const char* providers[] = {"WANADOO", "VNU", "FREE", "FNAC", "LIBERTY", "INFONIE", "WOL"};
    std::vector<std::string> hosts;
    for (const char* p : providers) {
        const std::string h = DefaultSmtpForEntry(p);
        EXPECT_NE(h, "") << p;
        for (const auto& other : hosts)
            EXPECT_NE(h, other) << p;
        hosts.push_back(h);
    }
}

struct Merge : ::testing::Test {
    TDataNode tree{nullptr, "", ""};
    TFakeDialUp dialUp;
    void Run() { MergeRasEntries(tree, dialUp, Clock); }
    std::string Read(const std::string& key) { return tree.ReadValue(key); }
};

TEST_F(Merge, NewEntryGetsDateCountersPortAndServer) {
    dialUp.phoneBook = {" Wanadoo ADSL ", "Worldnet"};
    Run();
    EXPECT_EQ(Read("RAS.Provider.Wanadoo ADSL"), "01/02/2003 04:05:06");
    EXPECT_EQ(Read("RAS.Provider.Wanadoo ADSL.SMTP"), DefaultSmtpForEntry("wanadoo"));
    EXPECT_EQ(Read("RAS.Provider.Wanadoo ADSL.Port"), "25");
    EXPECT_EQ(Read("RAS.Provider.Wanadoo ADSL.StatMail"), "0");
    EXPECT_EQ(Read("RAS.Provider.Wanadoo ADSL.StatTOL"), "0");
    EXPECT_EQ(Read("RAS.Provider.Worldnet"), "01/02/2003 04:05:06");
    EXPECT_NE(tree.FindNode("RAS.Provider.Worldnet.SMTP"), nullptr);
    EXPECT_EQ(Read("RAS.Provider.Worldnet.SMTP"), "");
    EXPECT_EQ(Read("RAS.Provider.Worldnet.Port"), "25");
}

TEST_F(Merge, LaterStartsRefillOnlyAnEmptyMatchingServer) {
    dialUp.phoneBook = {"Free", "Worldnet", "Kept"};
    tree.WriteValue("RAS.Provider.Kept", "seen before");
    tree.WriteValue("RAS.Provider.Kept.Port", "2525");
    Run();
    EXPECT_EQ(Read("RAS.Provider.Kept.Port"), "2525");
    EXPECT_EQ(Read("RAS.Provider.Kept.StatMail"), "") << "an entry already seen is not new";

    tree.WriteValue("RAS.Provider.Free.SMTP", "");
    tree.WriteValue("RAS.Provider.Free.Port", "");
    tree.WriteValue("RAS.Provider.Free.StatMail", "7");
    tree.WriteValue("RAS.Provider.Worldnet.SMTP", "");
    tree.WriteValue("RAS.Provider.Kept.SMTP", "own.server");
    MergeRasEntries(tree, dialUp, [] { return std::string("later"); });
    EXPECT_EQ(Read("RAS.Provider.Free.SMTP"), DefaultSmtpForEntry("Free"));
    EXPECT_EQ(Read("RAS.Provider.Free.Port"), "") << "an emptied port stays empty";
    EXPECT_EQ(Read("RAS.Provider.Free.StatMail"), "7");
    EXPECT_EQ(Read("RAS.Provider.Free"), "01/02/2003 04:05:06");
    EXPECT_EQ(Read("RAS.Provider.Worldnet.SMTP"), "");
    EXPECT_EQ(Read("RAS.Provider.Kept.SMTP"), "own.server");
}

TEST_F(Merge, NamesNestAndShareBranchesByCase) {
    dialUp.phoneBook = {"A.B", "home", "HOME"};
    Run();
    const TDataNode* branch = tree.FindNode("RAS.Provider");
    ASSERT_NE(branch, nullptr);
    ASSERT_EQ(branch->Count(), 2);  // A and home
    EXPECT_EQ(branch->GetChildName(0), "A");
    EXPECT_EQ(branch->GetChildName(1), "home");
    EXPECT_EQ(Read("RAS.Provider.A.B.Port"), "25");
    EXPECT_EQ(Read("RAS.Provider.A"), "");
    EXPECT_EQ(Read("RAS.Provider.HOME.StatTOL"), "0");
}

TEST_F(Merge, FailingServiceMergesNothing) {
    dialUp.phoneBook = {"Wanadoo"};
    for (auto mode : {TFakeDialUp::EMode::Fails, TFakeDialUp::EMode::Throws}) {
        dialUp.phoneBookMode = mode;
        Run();
        EXPECT_EQ(tree.Count(), 0);
    }
}

TEST(ProviderGrid, RowsInNameOrderAndSavedAsTheyStand) {
    TDataNode tree(nullptr, "", "");
    EXPECT_TRUE(LoadRasRows(tree).empty());
    tree.WriteValue("RAS.Provider", "");
    EXPECT_TRUE(LoadRasRows(tree).empty()) << "a branch without entries";

    TFakeDialUp dialUp;
    dialUp.phoneBook = {"zeta", "A.B", "Free"};
    MergeRasEntries(tree, dialUp, Clock);
    const std::vector<TRasRow> rows = LoadRasRows(tree);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].entry, "A");
    EXPECT_EQ(rows[0].smtp, "");
    EXPECT_EQ(rows[0].port, "");
    EXPECT_EQ(rows[1].entry, "Free");
    EXPECT_EQ(rows[1].smtp, DefaultSmtpForEntry("Free"));
    EXPECT_EQ(rows[1].port, "25");
    EXPECT_EQ(rows[2].entry, "zeta");

    SaveRasRows(tree, {{"A", " a.server ", "x"}, {"zeta", "", " 26 "}});
    EXPECT_EQ(tree.ReadValue("RAS.Provider.A.SMTP"), " a.server ");
    EXPECT_EQ(tree.ReadValue("RAS.Provider.A.Port"), "x");
    EXPECT_EQ(tree.ReadValue("RAS.Provider.A.B.Port"), "25") << "A.B itself untouched";
    EXPECT_EQ(tree.ReadValue("RAS.Provider.zeta.Port"), " 26 ");
    EXPECT_EQ(tree.ReadValue("RAS.Provider.zeta.SMTP"), "");
}

TEST(ProviderGrid, TheSingleEmptyRowStoresUnderAnEmptyName) {
    TDataNode tree(nullptr, "", "");
    SaveRasRows(tree, {{"", "smtp.x", "25"}});
    const TDataNode* empty = tree.FindNode("RAS.Provider.");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Name(), "");
    EXPECT_EQ(tree.ReadValue("RAS.Provider..SMTP"), "smtp.x");
    EXPECT_EQ(tree.ReadValue("RAS.Provider..Port"), "25");
    const auto rows = LoadRasRows(tree);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entry, "");
    EXPECT_EQ(rows[0].smtp, "smtp.x");
}

TEST(ProviderGrid, NowTextFollowsTheLocalesDateAndTimeFormats) {
    // The C locale's short date is mm/dd/yy and its time hh:mm:ss.
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
    const std::string text = NowText();
    std::setlocale(LC_TIME, saved.c_str());
    const std::string mask = "00/00/00 00:00:00";  // 0 stands for any digit
    ASSERT_EQ(text.size(), mask.size()) << text;
    for (size_t i = 0; i < mask.size(); ++i) {
        ASSERT_TRUE(mask[i] == '0' ? (text[i] >= '0' && text[i] <= '9') : text[i] == mask[i])
            << text;
    }
    std::tm parsed{};
    ASSERT_NE(strptime(text.c_str(), "%m/%d/%y %H:%M:%S", &parsed), nullptr);
    parsed.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&parsed), std::time(nullptr))), 2.0) << text;
}

}  // namespace
}  // namespace courlane
