/*
 * Tests SelectUpstream, which picks the SMTP server to forward to in one of three modes:
 * "automatic" takes the first mail exchanger found, "fixed" takes Server.TX.Addr and
 * Server.TX.Port, and "network" takes the server stored under RAS.Provider for the first active
 * dial-up connection. The TSelect helper holds the settings tree, a fake dial-up service and an
 * exchanger lookup that counts its calls. The Lang stub returns the text key in angle brackets, so
 * each error shows which key, and which spelling of it, was chosen. CheckPort, the port parser the
 * selection relies on, is tested last.
 */
#include "select_upstream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "fake_dialup.h"

namespace courlane {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// The key itself, so each test sees which key (and which spelling) was used.
std::string Lang(const std::string& key) {
    // For example, the key MXError1 gives "<MXError1>".
    return "<" + key + ">";
}

struct TSelect {
    TDataNode settings{nullptr, "", ""};
    TFakeDialUp dialUp;
    // mx is what the lookup returns, and mxCalls shows whether a mode looked up an exchanger at
    // all.
    std::string mx = "mx.example.net";
    int mxCalls = 0;

    explicit TSelect(const Keys& keys) {
        for (const auto& [k, v] : keys)
            settings.WriteValue(k, v);
    }
    // The lambda captures this, so tests may change mx between runs and see the new value.
    TUpstreamChoice Run() {
        return SelectUpstream(
            settings, dialUp,
            [this] {
                ++mxCalls;
                return mx;
            },
            Lang);
    }
};

// Host, port and error are checked together, each failure labelled with what.
void ExpectChoice(const TUpstreamChoice& got, const std::string& host, const std::string& port,
                  const std::string& error, const std::string& what) {
    EXPECT_EQ(got.host, host) << what;
    EXPECT_EQ(got.port, port) << what;
    EXPECT_EQ(got.error, error) << what;
}

// DirectTunnellingMode equal to "TRUE" in any case gives automatic whatever ModeTunnelling holds;
// otherwise ModeTunnelling "TRUE" gives fixed; any other text, including "1", "yes", "on" or a
// leading blank, gives network.
TEST(SelectUpstream, ModeChoice) {
    struct {
        std::string direct, fixed;
        std::string mode;  // the mode the choice names
    } cases[] = {
        {"TRUE", "", "automatic"},     {"true", "", "automatic"}, {"tRuE", "FALSE", "automatic"},
        {"TRUE", "TRUE", "automatic"}, {"1", "", "network"},      {"yes", "", "network"},
        {"", "", "network"},           {" TRUE", "", "network"},  {"FALSE", "True", "fixed"},
        {"", "TRUE", "fixed"},         {"", "on", "network"},
    };
    for (const auto& c : cases) {
        TSelect s({{"Server.DirectTunnellingMode", c.direct},
                   {"Server.ModeTunnelling", c.fixed},
                   {"Server.TX.Addr", "fixed.example"},
                   {"Server.TX.Port", "587"}});
        // Every case also has an active connection with a server, so only the two flags decide the
        // mode.
        s.dialUp.active = {"ISP"};
        s.settings.WriteValue("RAS.Provider.ISP.SMTP", "dial.example");
        s.settings.WriteValue("RAS.Provider.ISP.Port", "26");
        const std::string what = c.direct + "/" + c.fixed;
        const TUpstreamChoice got = s.Run();
        EXPECT_EQ(got.mode, c.mode) << what;
        if (c.mode == "automatic") {
            ExpectChoice(got, "mx.example.net", "25", "", what);
        } else if (c.mode == "fixed") {
            ExpectChoice(got, "fixed.example", "587", "", what);
        } else {
            ExpectChoice(got, "dial.example", "26", "", what);
        }
        // The lookup runs exactly once in automatic mode and never in the others.
        EXPECT_EQ(s.mxCalls, c.mode == "automatic" ? 1 : 0) << what;
    }
}

TEST(SelectUpstream, AutomaticMode) {
    TSelect s({{"Server.DirectTunnellingMode", "TRUE"}, {"Server.TX.Port", "587"}});
    // Automatic mode always uses port 25 and ignores the stored 587.
    ExpectChoice(s.Run(), "mx.example.net", "25", "", "stored port ignored");
    s.mx = "";
    // An empty exchanger and a throwing lookup both give the MXError1 refusal, and the choice
    // still names automatic.
    ExpectChoice(s.Run(), "", "", "<MXError1>", "no exchanger");
    const TUpstreamChoice thrown = SelectUpstream(
        s.settings, s.dialUp, []() -> std::string { throw std::runtime_error("dns"); }, Lang);
    ExpectChoice(thrown, "", "", "<MXError1>", "discovery throws");
    EXPECT_EQ(thrown.mode, "automatic");
}

TEST(SelectUpstream, AutomaticModeKeepsTheOtherExchangersToTryNext) {
    TSelect s({{"Server.DirectTunnellingMode", "TRUE"}, {"Server.TX.Port", ""}});
    std::vector<std::string> found{"mx.example.net", "backup.example.net", "last.example.net"};
    // The overload taking a lookup that returns a list makes the first exchanger the host and
    // keeps the rest, in order, as fallbacks.
    auto run = [&] {
        return SelectUpstream(s.settings, s.dialUp,
                              std::function<std::vector<std::string>()>([&] { return found; }),
                              Lang);
    };
    TUpstreamChoice c = run();
    ExpectChoice(c, "mx.example.net", "25", "", "three exchangers");
    EXPECT_EQ(c.fallbacks, (std::vector<std::string>{"backup.example.net", "last.example.net"}));
    found = {"mx.example.net"};
    c = run();
    ExpectChoice(c, "mx.example.net", "25", "", "one exchanger");
    EXPECT_TRUE(c.fallbacks.empty());
    found = {};
    ExpectChoice(run(), "", "", "<MXError1>", "none");
    // Other modes never fall back to an exchanger.
    s.settings.WriteValue("Server.DirectTunnellingMode", "FALSE");
    s.settings.WriteValue("Server.ModeTunnelling", "TRUE");
    // A bracketed IPv6 literal passes through as stored, and the empty port becomes 25.
    s.settings.WriteValue("Server.TX.Addr", "[2001:db8::25]");
    found = {"mx.example.net", "backup.example.net"};
    c = run();
    ExpectChoice(c, "[2001:db8::25]", "25", "", "fixed, an IPv6 literal as stored");
    EXPECT_TRUE(c.fallbacks.empty());
}

// The address is checked first, so a blank address gives ERREUR506 even with a bad port; the port
// is trimmed, blank means 25, and "$19", "0x19" and "x19" are accepted and passed on as written,
// while ports outside 1 to 65535 or with trailing text give ERREUR503.
TEST(SelectUpstream, FixedMode) {
    struct {
        std::string addr, port;
        std::string host, outPort, error;
        int number;  // CheckPort's value of the chosen port, 0 when refused
    } cases[] = {
        {"smtp.example", " 25 ", "smtp.example", "25", "", 25},
        {"smtp.example", "", "smtp.example", "25", "", 25},
        {"smtp.example", " \t", "smtp.example", "25", "", 25},
        {"smtp.example", "0", "", "", "<ERREUR503>", 0},
        {"smtp.example", "25x", "", "", "<ERREUR503>", 0},
        {"smtp.example", "$19", "smtp.example", "$19", "", 25},
        {"smtp.example", "0x19", "smtp.example", "0x19", "", 25},
        {"smtp.example", "x19", "smtp.example", "x19", "", 25},
        // Outside 1 to 65535 no connection could be made: refused with the port's line.
        {"smtp.example", "-25", "", "", "<ERREUR503>", 0},
        {"smtp.example", "70000", "", "", "<ERREUR503>", 0},
        {"smtp.example", "65536", "", "", "<ERREUR503>", 0},
        {"smtp.example", "65535", "smtp.example", "65535", "", 65535},
        {"smtp.example", "1", "smtp.example", "1", "", 1},
        {"smtp.example", "$10000", "", "", "<ERREUR503>", 0},
        {"smtp.example", "99999999999", "", "", "<ERREUR503>", 0},
        {" smtp.example ", "25", " smtp.example ", "25", "", 25},  // passed on as stored
        {"  \t ", "25", "", "", "<ERREUR506>", 0},
        {"", "abc", "", "", "<ERREUR506>", 0},
    };
    for (const auto& c : cases) {
        TSelect s({{"Server.ModeTunnelling", "TRUE"},
                   {"Server.TX.Addr", c.addr},
                   {"Server.TX.Port", c.port}});
        const std::string what = "[" + c.addr + "]:[" + c.port + "]";
        const TUpstreamChoice got = s.Run();
        ExpectChoice(got, c.host, c.outPort, c.error, what);
        EXPECT_EQ(got.mode, "fixed") << what;  // refusals name their mode too
        // A reason is present exactly when an error is.
        EXPECT_EQ(got.reason.empty(), got.error.empty()) << what;
        int port = 0;
        // Parsing the chosen port again proves that every accepted choice carries a port that
        // CheckPort accepts, with the expected number.
        EXPECT_EQ(CheckPort(got.port, port) && got.error.empty(), c.number != 0) << what;
        if (c.number != 0) {
            EXPECT_EQ(port, c.number) << what;
        }
    }
}

// Network mode uses the first active connection, matches its name exactly with blanks kept, and
// trims the stored server and port; no connection gives ERREUR500, a failing or throwing service
// ERREUR501, and a missing server ERREUR502 followed by the name as listed.
TEST(SelectUpstream, DialUpMode) {
    using EMode = TFakeDialUp::EMode;
    struct {
        const char* what;
        EMode mode;
        std::vector<std::string> active;
        Keys keys;
        std::string host, port, error;
    } cases[] = {
        {"first of two connections",
         EMode::Ok,
         {"Home", "Work"},
         {{"RAS.Provider.Home.SMTP", "smtp.home"}, {"RAS.Provider.Work.SMTP", "smtp.work"}},
         "smtp.home",
         "25",
         ""},
        {"none up", EMode::Ok, {}, {}, "", "", "<ERREUR500>"},
        {"service fails", EMode::Fails, {"Home"}, {}, "", "", "<ERREUR501>"},
        {"service throws", EMode::Throws, {"Home"}, {}, "", "", "<ERREUR501>"},
        {"blanks around the name: its own row, not the trimmed name's",
         EMode::Ok,
         {" Home ISP "},
         {{"RAS.Provider.%20Home ISP%20.SMTP", " smtp.isp "},
          {"RAS.Provider.%20Home ISP%20.Port", " 587 "},
          {"RAS.Provider.Home ISP.SMTP", "smtp.other"}},
         "smtp.isp",
         "587",
         ""},
        {"no server: the name as listed",
         EMode::Ok,
         {" Home ISP "},
         {},
         "",
         "25",
         "<ERREUR502> Home ISP "},
        {"no server, port 0",
         EMode::Ok,
         {"Home"},
         {{"RAS.Provider.Home.Port", "0"}},
         "",
         "0",
         "<ERREUR502>Home"},
        {"no server, port abc",
         EMode::Ok,
         {"Home"},
         {{"RAS.Provider.Home.Port", "abc"}},
         "",
         "abc",
         "<Erreur503>"},
        {"server, port abc",
         EMode::Ok,
         {"Home"},
         {{"RAS.Provider.Home.SMTP", "smtp.home"}, {"RAS.Provider.Home.Port", "abc"}},
         "smtp.home",
         "abc",
         "<Erreur503>"},
        {"server, port 0",
         EMode::Ok,
         {"Home"},
         {{"RAS.Provider.Home.SMTP", "smtp.home"}, {"RAS.Provider.Home.Port", " 0 "}},
         "smtp.home",
         "0",
         "<ERREUR503>"},
        {"server, port 70000",
         EMode::Ok,
         {"Home"},
         {{"RAS.Provider.Home.SMTP", "smtp.home"}, {"RAS.Provider.Home.Port", "70000"}},
         "smtp.home",
         "70000",
         "<ERREUR503>"},
        {"server, port -25",
         EMode::Ok,
         {"Home"},
         {{"RAS.Provider.Home.SMTP", "smtp.home"}, {"RAS.Provider.Home.Port", "-25"}},
         "smtp.home",
         "-25",
         "<ERREUR503>"},
        {"no server, port 65536",
         EMode::Ok,
         {"Home"},
         {{"RAS.Provider.Home.Port", "65536"}},
         "",
         "65536",
         "<ERREUR502>Home"},
        {"a dotted name is one key segment",
         EMode::Ok,
         {"Office 2.4GHz"},
         {{"RAS.Provider.Office 2%2E4GHz.SMTP", "smtp.office"},
          {"RAS.Provider.Office 2.SMTP", "no"}},
         "smtp.office",
         "25",
         ""},
        {"a name shaped like a key reaches no other entry",
         EMode::Ok,
         {"Home.SMTP=127.0.0.3 x"},
         {{"RAS.Provider.Home.SMTP", "smtp.home"}},
         "",
         "25",
         "<ERREUR502>Home.SMTP=127.0.0.3 x"},
        {"server, hexadecimal port",
         EMode::Ok,
         {"home"},
         {{"RAS.Provider.HOME.SMTP", "smtp.home"}, {"RAS.Provider.HOME.Port", "$19"}},
         "smtp.home",
         "$19",
         ""},
    };
    // Each case starts from a new TSelect, so no settings carry over between cases.
    for (const auto& c : cases) {
        TSelect s(c.keys);
        s.dialUp.activeMode = c.mode;
        s.dialUp.active = c.active;
        const TUpstreamChoice got = s.Run();
        ExpectChoice(got, c.host, c.port, c.error, c.what);
        EXPECT_EQ(got.mode, "network") << c.what;
        EXPECT_EQ(got.reason.empty(), got.error.empty()) << c.what;
        // Network mode never looks up an exchanger, not even when it refuses.
        EXPECT_EQ(s.mxCalls, 0);
    }
}

// When the text table returns nothing or throws, the key set between question marks is used, with
// the connection name appended for ERREUR502.
TEST(SelectUpstream, RefusalIsNeverEmpty) {
    // A table without the text, or one that throws, still refuses the client.
    TSelect s({});
    const auto empty = [](const std::string&) { return std::string(); };
    const auto thrower = [](const std::string&) -> std::string { throw std::bad_alloc(); };
    auto mx = [] { return std::string(); };
    EXPECT_EQ(SelectUpstream(s.settings, s.dialUp, mx, empty).error, "?ERREUR500?");
    EXPECT_EQ(SelectUpstream(s.settings, s.dialUp, mx, thrower).error, "?ERREUR500?");
    s.dialUp.active = {"X"};
    EXPECT_EQ(SelectUpstream(s.settings, s.dialUp, mx, empty).error, "?ERREUR502?X");
}

// Blank text means 25, "$" or "0X" marks hexadecimal and "+" is allowed; zero, negatives, inner
// blanks, trailing text, a lone "$" and values above 65535 are refused.
TEST(CheckPort, Conversions) {
    struct {
        const char* text;
        bool ok;
        int port;
    } cases[] = {{"25", true, 25},       {" 25 ", true, 25},  {"", true, 25},
                 {"  ", true, 25},       {"$19", true, 25},   {"0X19", true, 25},
                 {"+26", true, 26},      {"-25", false, 0},   {"0", false, 0},
                 {"$0", false, 0},       {"25x", false, 0},   {"2 5", false, 0},
                 {"abc", false, 0},      {"$", false, 0},     {"4294967296", false, 0},
                 {"65535", true, 65535}, {"65536", false, 0}, {"$FFFF", true, 65535},
                 {"-1", false, 0}};
    for (const auto& c : cases) {
        // -1 is a preset value; port is compared only when the call succeeds.
        int port = -1;
        EXPECT_EQ(CheckPort(c.text, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
}  // namespace courlane
