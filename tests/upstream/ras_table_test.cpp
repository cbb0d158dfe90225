/*
 * Tests the dial-up provider table: the default SMTP server chosen from an entry name, the merge
 * of a fake dial-up service's phone book into a settings tree under RAS.Provider, the grid rows
 * loaded from and saved to that branch, and the timestamp text. Each entry name becomes one key
 * segment, with blanks at its ends, tabs, carriage returns, dots and "=" written as %20, %09, %0D,
 * %2E and %3D, as the expected keys show. The Merge fixture pairs an empty root node with the fake
 * service, and its Run passes a fixed clock so stamps compare exactly.
 */
#include "ras_table.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "fake_dialup.h"

namespace courlane {
namespace {

// A fixed stamp lets every test compare the entry's value exactly; later merges that pass another
// clock prove that existing entries keep their first stamp.
std::string Clock() {
    return "01/02/2003 04:05:06";
}

// Provider servers are only compared with each other, never with literal hosts, so the test holds
// whatever servers the table lists.
TEST(ProviderTable, DefaultServerByEntryName) {
    const std::string wanadoo = DefaultSmtpForEntry("wanadoo");
    const std::string worldOnline = DefaultSmtpForEntry("World Online");
    // Both must be non-empty, or the equalities below could pass with two empty strings.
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
    // When a name fits more than one rule, the first rule in table order wins, as the last case
    // shows.
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSmtpForEntry(c.name), c.host) << c.name;

    // The seven providers have seven distinct servers.
    const char* providers[] = {"WANADOO", "VNU", "FREE", "FNAC", "LIBERTY", "INFONIE", "WOL"};
    // Each host is compared with every earlier one, so the seven providers give 21 checks for
    // distinct servers.
    std::vector<std::string> hosts;
    for (const char* p : providers) {
        const std::string h = DefaultSmtpForEntry(p);
        EXPECT_NE(h, "") << p;
        for (const auto& other : hosts)
            EXPECT_NE(h, other) << p;
        hosts.push_back(h);
    }
}

// The root node has no parent and an empty name and value; Run always merges with the fixed Clock.
struct Merge : ::testing::Test {
    TDataNode tree{nullptr, "", ""};
    TFakeDialUp dialUp;
    void Run() { MergeRasEntries(tree, dialUp, Clock); }
    std::string Read(const std::string& key) { return tree.ReadValue(key); }
};

TEST_F(Merge, NewEntryGetsDateCountersPortAndServer) {
    // The blanks around the first name are kept and escaped, and Worldnet matches no provider
    // rule.
    dialUp.phoneBook = {" Wanadoo ADSL ", "Worldnet"};
    Run();
    EXPECT_EQ(Read("RAS.Provider.%20Wanadoo ADSL%20"), "01/02/2003 04:05:06");
    EXPECT_EQ(Read("RAS.Provider.%20Wanadoo ADSL%20.SMTP"), DefaultSmtpForEntry("wanadoo"));
    EXPECT_EQ(Read("RAS.Provider.%20Wanadoo ADSL%20.Port"), "25");
    EXPECT_EQ(Read("RAS.Provider.%20Wanadoo ADSL%20.StatMail"), "0");
    EXPECT_EQ(Read("RAS.Provider.%20Wanadoo ADSL%20.StatTOL"), "0");
    EXPECT_EQ(Read("RAS.Provider.Worldnet"), "01/02/2003 04:05:06");
    // ReadValue gives "" for an absent key too, so FindNode proves that an unknown provider's SMTP
    // node is written, only empty.
    EXPECT_NE(tree.FindNode("RAS.Provider.Worldnet.SMTP"), nullptr);
    EXPECT_EQ(Read("RAS.Provider.Worldnet.SMTP"), "");
    EXPECT_EQ(Read("RAS.Provider.Worldnet.Port"), "25");
}

// A second merge refills the SMTP of an entry already known only when that SMTP is empty and the
// name has a default; the stamp, the port and the counters stay as they are.
TEST_F(Merge, LaterStartsRefillOnlyAnEmptyMatchingServer) {
    dialUp.phoneBook = {"Free", "Worldnet", "Kept"};
    tree.WriteValue("RAS.Provider.Kept", "seen before");
    tree.WriteValue("RAS.Provider.Kept.Port", "2525");
    Run();
    EXPECT_EQ(Read("RAS.Provider.Kept.Port"), "2525");
    // Counters are written only for new entries, so an absent StatMail shows that Kept was not
    // treated as new.
    EXPECT_EQ(Read("RAS.Provider.Kept.StatMail"), "") << "an entry already seen is not new";

    tree.WriteValue("RAS.Provider.Free.SMTP", "");
    tree.WriteValue("RAS.Provider.Free.Port", "");
    tree.WriteValue("RAS.Provider.Free.StatMail", "7");
    tree.WriteValue("RAS.Provider.Worldnet.SMTP", "");
    tree.WriteValue("RAS.Provider.Kept.SMTP", "own.server");
    // The other clock would show up in Free's value if an existing entry were stamped again.
    MergeRasEntries(tree, dialUp, [] { return std::string("later"); });
    EXPECT_EQ(Read("RAS.Provider.Free.SMTP"), DefaultSmtpForEntry("Free"));
    EXPECT_EQ(Read("RAS.Provider.Free.Port"), "") << "an emptied port stays empty";
    EXPECT_EQ(Read("RAS.Provider.Free.StatMail"), "7");
    EXPECT_EQ(Read("RAS.Provider.Free"), "01/02/2003 04:05:06");
    EXPECT_EQ(Read("RAS.Provider.Worldnet.SMTP"), "");
    EXPECT_EQ(Read("RAS.Provider.Kept.SMTP"), "own.server");
}

// Names equal but for case share one branch named by the first spelling met; empty names and names
// of only blanks or tabs get no branch.
TEST_F(Merge, EachNameIsOneBranchSharedByCaseAndBlankNamesHaveNone) {
    dialUp.phoneBook = {"A.B", "home", "HOME", "", " \t ", "Home.SMTP=127.0.0.3 x"};
    Run();
    const TDataNode* branch = tree.FindNode("RAS.Provider");
    ASSERT_NE(branch, nullptr);
    ASSERT_EQ(branch->Count(), 3);  // A.B, home and the name shaped like a key
    EXPECT_EQ(branch->GetChildName(0), "A%2EB");
    EXPECT_EQ(branch->GetChildName(1), "home");
    // Escaping makes the key-shaped name one segment, so it creates no Home.SMTP value.
    EXPECT_EQ(branch->GetChildName(2), "Home%2ESMTP%3D127%2E0%2E0%2E3 x");
    EXPECT_EQ(Read("RAS.Provider.A%2EB.Port"), "25");
    // Reading through HOME reaches the branch stored as home, so lookups here ignore case.
    EXPECT_EQ(Read("RAS.Provider.HOME.StatTOL"), "0");
    EXPECT_EQ(Read("RAS.Provider.home.SMTP"), "");
    EXPECT_EQ(branch->FindNode("home")->Count(), 4);  // SMTP, Port and the two counters
}

// Names differing only by blanks or control bytes at their ends are networks of their own;
// a server stored under the trimmed name by earlier versions follows the one entry it served.
TEST_F(Merge, BlanksAtTheEndsMakeANameOfItsOwn) {
    // Each case has an old row stored under the trimmed name Home, with its own SMTP and port.
    struct {
        const char* what;
        std::vector<std::string> phoneBook;
        std::string key;   // the branch of the entry with blanks
        std::string smtp;  // its server after the merge
        std::string port;
    } cases[] = {
        {"an old row follows the one entry it served", {"Home "}, "Home%20", "old.home", "2525"},
        {"a tab at the start", {"\tHome"}, "%09Home", "old.home", "2525"},
        {"both networks listed: the old row stays Home's", {"Home ", "home"}, "Home%20", "", "25"},
    };
    for (const auto& c : cases) {
        // Clearing between cases keeps each case's branch count at two: the old row and the padded
        // entry's branch.
        tree.Clear();
        tree.WriteValue("RAS.Provider.Home", "seen before");
        tree.WriteValue("RAS.Provider.Home.SMTP", "old.home");
        tree.WriteValue("RAS.Provider.Home.Port", "2525");
        dialUp.phoneBook = c.phoneBook;
        Run();
        // The padded name always gets its own stamped branch; it inherits the old row's server and
        // port only when it is the one listed entry whose trimmed name is Home, and with "home"
        // also listed it gets the empty server and port 25.
        EXPECT_EQ(Read("RAS.Provider." + c.key), "01/02/2003 04:05:06") << c.what;
        EXPECT_EQ(Read("RAS.Provider." + c.key + ".SMTP"), c.smtp) << c.what;
        EXPECT_EQ(Read("RAS.Provider." + c.key + ".Port"), c.port) << c.what;
        // The old row itself is never changed by the merge.
        EXPECT_EQ(Read("RAS.Provider.Home.SMTP"), "old.home") << c.what;
        EXPECT_EQ(tree.FindNode("RAS.Provider")->Count(), 2) << c.what;
    }
    // Once it has a branch of its own, a later change of the old row no longer follows.
    tree.WriteValue("RAS.Provider.Home.SMTP", "changed");
    // Home%20 already has a branch from the last case, so it is not new and takes nothing from the
    // changed old row.
    dialUp.phoneBook = {"Home "};
    Run();
    EXPECT_EQ(Read("RAS.Provider.Home%20.SMTP"), "");
}

// Both a failed call and a thrown exception inside the service leave the tree with no child at
// all.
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
    // A tree without the branch and a branch without entries both give no rows.
    EXPECT_TRUE(LoadRasRows(tree).empty());
    tree.WriteValue("RAS.Provider", "");
    EXPECT_TRUE(LoadRasRows(tree).empty()) << "a branch without entries";

    TFakeDialUp dialUp;
    dialUp.phoneBook = {"zeta", "A.B", "Free"};
    MergeRasEntries(tree, dialUp, Clock);
    // Rows come back sorted by name, each with the unescaped entry name and its escaped key.
    const std::vector<TRasRow> rows = LoadRasRows(tree);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].entry, "A.B");
    EXPECT_EQ(rows[0].key, "A%2EB");
    EXPECT_EQ(rows[0].smtp, "");
    EXPECT_EQ(rows[0].port, "25");
    EXPECT_EQ(rows[1].entry, "Free");
    EXPECT_EQ(rows[1].smtp, DefaultSmtpForEntry("Free"));
    EXPECT_EQ(rows[1].port, "25");
    EXPECT_EQ(rows[2].entry, "zeta");

    // Rows are built as entry, SMTP, port and key, and save their values untrimmed and unchecked
    // under their key, so the dotted name makes no branch "A".
    SaveRasRows(tree, {{"A.B", " a.server ", "x", "A%2EB"}, {"zeta", "", " 26 ", "zeta"}});
    EXPECT_EQ(tree.ReadValue("RAS.Provider.A%2EB.SMTP"), " a.server ");
    EXPECT_EQ(tree.ReadValue("RAS.Provider.A%2EB.Port"), "x");
    EXPECT_EQ(tree.FindNode("RAS.Provider.A"), nullptr);
    EXPECT_EQ(tree.ReadValue("RAS.Provider.zeta.Port"), " 26 ");
    EXPECT_EQ(tree.ReadValue("RAS.Provider.zeta.SMTP"), "");
}

TEST(ProviderGrid, RowsSaveBelowTheBranchTheyCameFrom) {
    TDataNode tree(nullptr, "", "");
    // A name stored by an older version as it stood, with a "%" that is no escape.
    tree.WriteValue("RAS.Provider.100%OK.SMTP", "old");
    // A branch whose name is empty yields no row.
    tree.WriteValue("RAS.Provider.", "an empty name of an older version");
    std::vector<TRasRow> rows = LoadRasRows(tree);
    ASSERT_EQ(rows.size(), 1u) << "a branch without a name has no row";
    EXPECT_EQ(rows[0].entry, "100%OK");
    rows[0].smtp = "new";
    // Rows of no branch: the blank row writes nothing, a named one its own branch.
    rows.push_back({"", "smtp.x", "25", ""});
    // A row without a key writes the escaped form of its name, so the carriage returns and dots in
    // it cannot reach the Home branch.
    rows.push_back({"Z\rRAS.Provider.Home.SMTP=evil\rQ", "smtp.z", "", ""});
    SaveRasRows(tree, rows);
    EXPECT_EQ(tree.ReadValue("RAS.Provider.100%OK.SMTP"), "new");
    EXPECT_EQ(tree.ReadValue("RAS.Provider..SMTP"), "");
    EXPECT_EQ(tree.FindNode("RAS.Provider.Home"), nullptr);
    EXPECT_EQ(tree.ReadValue("RAS.Provider.Z%0DRAS%2EProvider%2EHome%2ESMTP%3Devil%0DQ.SMTP"),
              "smtp.z");
    // The three children are 100%OK, the empty-named branch and the new escaped branch.
    EXPECT_EQ(tree.FindNode("RAS.Provider")->Count(), 3);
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
    std::istringstream in(text);
    in >> std::get_time(&parsed, "%m/%d/%y %H:%M:%S");
    ASSERT_FALSE(in.fail()) << text;
    // A value of -1 lets mktime work out daylight saving itself, so the parsed stamp is not off by
    // an hour.
    parsed.tm_isdst = -1;
    // Two seconds allow for the time between NowText and this check.
    EXPECT_LE(std::abs(std::difftime(std::mktime(&parsed), std::time(nullptr))), 2.0) << text;
}

}  // namespace
}  // namespace courlane
