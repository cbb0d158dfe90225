// The tray's words for the relay's state, the route in force and refused connections.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fake_dialup.h"
#include "socket_layer.h"
#include "text_util.h"
#include "tray_status.h"
#include "ui_texts.h"
#include "view_texts.h"

namespace courlane {
namespace {

using namespace std::chrono_literals;

// The program's own tables in one language.
struct Texts {
    // The language is set in the constructor, so fn reads that language from its first call.
    // Because fn captures this, a copy of a Texts would still read the original object's table.
    explicit Texts(const char* language) { texts.SetCurrentLanguage(language); }
    TUiTexts texts;
    LangTextFn fn = [this](const std::string& key) { return texts.GetLangText(key); };
};

// ETcpAddressInUse and three of the socket error codes map to text keys. Any other exception gives
// its what() text, so a key and a plain message come back as the same string type.
TEST(ListenState, FailureReasonNamesTheCausesAUserCanActOn) {
    const struct {
        std::exception_ptr error;
        const char* reason;
    } cases[] = {
        {std::make_exception_ptr(ETcpAddressInUse()), "ListenInUse"},
        {std::make_exception_ptr(ETcpSocketError(10048)), "ListenInUse"},
        {std::make_exception_ptr(ETcpSocketError(10013)), "ListenNoRight"},
        {std::make_exception_ptr(ETcpSocketError(10049)), "ListenNoAddress"},
        {std::make_exception_ptr(std::runtime_error("'x' is not a valid integer value.")),
         "'x' is not a valid integer value."},
    };
    // Rethrowing each stored exception and catching it hands the function a std::exception
    // reference, as a real catch block would.
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(ListenFailureReason(e), c.reason);
        }
    }
    // An error code outside the three mapped ones gets no key; the result is the exception's own
    // text.
    try {
        throw ETcpSocketError(10061);
    } catch (const std::exception& e) {
        EXPECT_EQ(ListenFailureReason(e), e.what());  // no advice to give: the system's text
    }
}

// The reason is looked up as a text key. A reason the table lacks is put inside the brackets as it
// stands, and an empty reason shows as a lone question mark. The address and port are joined as
// address:port in both the hint and the status line.
TEST(ListenState, HintAndStatusLineInBothLanguages) {
    const struct {
        const char* language;
        std::string reason;
        const char* hint;
        const char* status;
    } cases[] = {
        {"US", "ListenInUse", "Courlane: not listening on 127.0.0.1:25 (in use by another program)",
         "Not listening on 127.0.0.1:25 (in use by another program)"},
        {"FR", "ListenInUse",
         "Courlane : pas d'écoute sur 127.0.0.1:25 (utilisé par un autre programme)",
         "Pas d'écoute sur 127.0.0.1:25 (utilisé par un autre programme)"},
        {"US", "ListenNoRight",
         "Courlane: not listening on 127.0.0.1:25 (no right to use this port)",
         "Not listening on 127.0.0.1:25 (no right to use this port)"},
        // a reason that names no key is shown as it stands, in either language
        {"FR", "listener thread ended",
         "Courlane : pas d'écoute sur 127.0.0.1:25 (listener thread ended)",
         "Pas d'écoute sur 127.0.0.1:25 (listener thread ended)"},
        {"US", "", "Courlane: not listening on 127.0.0.1:25 (?)",
         "Not listening on 127.0.0.1:25 (?)"},
    };
    for (const auto& c : cases) {
        Texts t(c.language);
        const TListenState state{false, "127.0.0.1", "25", c.reason};
        EXPECT_EQ(NotListeningHint(state, t.fn), c.hint);
        EXPECT_EQ(NotListeningStatus(state, t.fn), c.status);
    }
}

// The box joins the reason's text, its help and a how-to line. The checks use rfind at 0 for the
// start and ends_with for the end, so only those parts of the wording are fixed.
TEST(ListenState, ErrorBoxSaysWhereWhyAndHowToChangeThePort) {
    Texts us("US");
    const std::string inUse = ListenErrorText({false, "127.0.0.1", "25", "ListenInUse"}, us.fn);
    EXPECT_EQ(inUse.rfind("Courlane cannot listen on 127.0.0.1:25: in use by another program.\n\n"
                          "Another mail server probably holds this address and port.\n\n",
                          0),
              0u)
        << inUse;
    // The advice works as written: OK takes the new port, no restart.
    EXPECT_TRUE(
        inUse.ends_with("change the port under Local relay and press OK, then give your "
                        "mail program the same port for its outgoing server."))
        << inUse;
    // The plain in-use case must not ask for a restart, because pressing OK applies a new port at
    // once.
    EXPECT_EQ(inUse.find("start Courlane again"), std::string::npos);
    // A change at OK that failed: the old endpoint serves on.
    const std::string kept =
        ListenErrorText({false, "127.0.0.1", "2525", "ListenInUse"}, us.fn, "127.0.0.1:25");
    // A third argument names the endpoint still serving. The end then says listening goes on
    // there, ahead of the how-to.
    EXPECT_TRUE(
        kept.ends_with("\n\nCourlane goes on listening on 127.0.0.1:25. To use another "
                       "port, open Options from the tray menu, change the port under Local "
                       "relay and press OK, then give your mail program the same port for its "
                       "outgoing server."))
        << kept;
    // A port below 1024 that only a start may bind.
    const std::string restart =
        ListenErrorText({false, "0.0.0.0", "25", "ListenNoRight"}, us.fn, "127.0.0.1:2525", true);
    // With the last flag true the advice is to quit and start again, and the ListenNoRight help
    // text is left out.
    EXPECT_NE(restart.find("quit Courlane from its menu, then start it again."), std::string::npos)
        << restart;
    EXPECT_EQ(restart.find(us.fn("ListenNoRightHelp")), std::string::npos);

    const std::string noRight = ListenErrorText({false, "127.0.0.1", "25", "ListenNoRight"}, us.fn);
    EXPECT_EQ(noRight.rfind("Courlane cannot listen on 127.0.0.1:25: no right to use this port.\n\n"
                            "Ports below 1024 need a right of their own",
                            0),
              0u)
        << noRight;

    // another cause: no word of another mail server, and no doubled full stop
    const std::string other =
        ListenErrorText({false, "127.0.0.1", "abc", "'abc' is not a valid integer value."}, us.fn);
    // A reason that is not a key goes in as it stands. Its own full stop ends the sentence, and
    // the other-mail-server help is not added.
    EXPECT_EQ(other.rfind("Courlane cannot listen on 127.0.0.1:abc: 'abc' is not a valid integer "
                          "value.\n\nCourlane keeps running",
                          0),
              0u)
        << other;

    // For French only the pieces are checked, by looking up the same keys, so the test does not
    // depend on the French wording.
    Texts fr("FR");
    const std::string french = ListenErrorText({false, "127.0.0.1", "25", "ListenInUse"}, fr.fn);
    EXPECT_NE(french.find("127.0.0.1:25"), std::string::npos);
    EXPECT_NE(french.find(fr.fn("ListenInUseHelp")), std::string::npos);
    EXPECT_NE(french.find(fr.fn("ListenHowTo")), std::string::npos);
}

// The route comes from the settings. DirectTunnellingMode TRUE gives automatic with the cached
// mail exchanger, or a not-found text when none is cached. ModeTunnelling TRUE gives the fixed
// server. Otherwise it uses the first active network connection listed, with its stored SMTP
// server and a port of 25 when none is stored.
TEST(RouteStatus, ModeAndUpstreamOrTheRefusalItWouldMeet) {
    using EMode = TFakeDialUp::EMode;
    struct Case {
        const char* language;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string cachedMx;
        std::vector<std::string> active;
        EMode activeMode;
        std::string status;
    };
    const std::vector<std::pair<std::string, std::string>> automatic = {
        {"Server.DirectTunnellingMode", "TRUE"}};
    const std::vector<std::pair<std::string, std::string>> network = {
        {"Server.DirectTunnellingMode", "FALSE"},
        {"Server.ModeTunnelling", "FALSE"},
        {"RAS.Provider.Home.SMTP", "smtp.home.example"},
        {"RAS.Provider.Office.SMTP", "mail.office.example"},
        {"RAS.Provider.Office.Port", "587"}};
    auto fixed = [](const char* addr, const char* port) {
        return std::vector<std::pair<std::string, std::string>>{
            {"Server.DirectTunnellingMode", "FALSE"},
            {"Server.ModeTunnelling", "TRUE"},
            {"Server.TX.Addr", addr},
            {"Server.TX.Port", port}};
    };
    // An empty fixed port falls back to 25, and $24b reads as hexadecimal 24b, which is 587. An
    // empty address or an out-of-range port gives advice text instead of a route.
    const Case cases[] = {
        {"US", automatic, "mx.isp.example", {}, EMode::Ok, "Automatic: mx.isp.example"},
        {"FR", automatic, "mx.isp.example", {}, EMode::Ok, "Automatique : mx.isp.example"},
        {"US", automatic, "", {}, EMode::Ok, "Automatic: no mail server found yet"},
        {"US", fixed("smtp.example.org", "587"), "", {}, EMode::Ok, "Fixed: smtp.example.org:587"},
        {"US", fixed("smtp.example.org", ""), "", {}, EMode::Ok, "Fixed: smtp.example.org:25"},
        {"FR",
         fixed("smtp.example.org", "$24b"),
         "",
         {},
         EMode::Ok,
         "Imposé : smtp.example.org:587"},
        {"US",
         fixed("", "25"),
         "",
         {},
         EMode::Ok,
         "Courlane: enter the address and port of the fixed SMTP server."},
        {"US",
         fixed("smtp.example.org", "70000"),
         "",
         {},
         EMode::Ok,
         "Courlane: the SMTP server's port is not a valid number."},
        {"US", network, "", {"Home", "Office"}, EMode::Ok, "Network 'Home': smtp.home.example:25"},
        {"FR", network, "", {"Office"}, EMode::Ok, "Réseau « Office » : mail.office.example:587"},
        {"US", network, "", {}, EMode::Ok, "Courlane: no network connection is up."},
        {"US",
         network,
         "",
         {},
         EMode::Fails,
         "Courlane: the list of network connections cannot be read."},
        {"US",
         network,
         "",
         {"Café"},
         EMode::Ok,
         "Courlane: no SMTP server is set for the connection Café"},
    };
    for (const Case& c : cases) {
        Texts t(c.language);
        TDataNode settings(nullptr, "Courlane", "");
        for (const auto& [key, value] : c.settings)
            settings.WriteValue(key, value);
        TFakeDialUp dialUp;
        dialUp.active = c.active;
        // EMode::Fails makes reading the active list fail, which gives its own text rather than
        // the no-connection one.
        dialUp.activeMode = c.activeMode;
        EXPECT_EQ(RouteStatusText(settings, dialUp, c.cachedMx, t.fn), c.status) << c.status;
    }
}

// A notice's text ends with a line naming the log file where the log lines go to a file of the
// program's (Windows) and that line fits beside the rest; with nothing where they go to the
// session's standard error.
std::string WithLogTail(const std::string& body, Texts& texts) {
    // With no log place the body comes back unchanged.
    if (LogPlace().empty())
        return body;
    // The log line is added only when body plus line stays within kNoticeTextUnits, counted in
    // UTF-16 units; otherwise the line is dropped whole and never cut.
    const std::string line = "\n" + FillText(texts.fn("NoticeLogPlace"), {LogPlace()});
    return Utf16Units(body + line) <= kNoticeTextUnits ? body + line : body;
}

// A refusal body is the reason text, a newline, then the advice for the mode (automatic gives
// AdviceAutomatic), then the log line if it fits.
TEST(FailureNotice, ReasonAndAdviceInTheCurrentLanguage) {
    Texts us("US");
    Texts fr("FR");
    const TConnectionFailure mx{"127.0.0.1:40312", "automatic", "",
                                "no mail exchanger found for this machine's domain"};
    const TFailureNotice english = RefusalNotice(mx, us.fn("MXError1"), us.fn);
    EXPECT_EQ(english.title, "Courlane refused a mail connection");
    EXPECT_EQ(english.body, WithLogTail(us.fn("MXError1") + "\n" + us.fn("AdviceAutomatic"), us));
    const TFailureNotice french = RefusalNotice(mx, fr.fn("MXError1"), fr.fn);
    EXPECT_EQ(french.body, WithLogTail(fr.fn("MXError1") + "\n" + fr.fn("AdviceAutomatic"), fr));
    // one cause, one reason: whatever the language or the client's port
    TConnectionFailure again = mx;
    again.client = "127.0.0.1:40999";
    // The reason, which keys the cause, does not change with the client's port or the language.
    EXPECT_EQ(RefusalNotice(again, fr.fn("MXError1"), fr.fn).reason, english.reason);

    using Kind = TUpstreamFailure::Kind;
    const TConnectionFailure fixed{"127.0.0.1:1", "fixed", "smtp.example.org:587",
                                   "Connection refused."};
    // Who failed is the title: Courlane only for its own refusal (the loop).
    const struct {
        Kind kind;
        int error;
        std::string title;
        std::string body;
    } cases[] = {
        {Kind::ConnectFailed, 10061, "The SMTP server refused the connection",
         "Courlane could not reach the SMTP server smtp.example.org:587 (Connection refused).\n" +
             us.fn("AdviceFixed")},
        {Kind::ConnectFailed, 10065, "The SMTP server could not be reached",
         "Courlane could not reach the SMTP server smtp.example.org:587 (Connection refused).\n" +
             us.fn("AdviceFixed")},
        {Kind::TimedOut, 0, "The SMTP server did not answer",
         "The SMTP server smtp.example.org:587 did not answer.\n" + us.fn("AdviceFixed")},
        {Kind::SelfLoop, 0, english.title, us.fn("LoopError1") + "\n" + us.fn("AdviceFixed")},
    };
    // For ConnectFailed the error code picks between the two titles, while the body keeps the
    // failure's own text. SelfLoop reuses the refusal title. Every upstream reason differs from
    // the mail-exchanger refusal's reason.
    for (const auto& c : cases) {
        const TFailureNotice notice = UpstreamFailureNotice(fixed, c.kind, c.error, us.fn);
        EXPECT_EQ(notice.body, WithLogTail(c.body, us));
        EXPECT_EQ(notice.title, c.title);
        EXPECT_NE(notice.reason, english.reason);
    }
    EXPECT_EQ(UpstreamFailureNotice(fixed, Kind::TimedOut, 0, fr.fn).title,
              fr.fn("NoticeTitleTimedOut"));
    // ClientLeft gives an empty title.
    EXPECT_TRUE(UpstreamFailureNotice(fixed, Kind::ClientLeft, 0, us.fn).title.empty());

    // a connection's name with control bytes: what happened stays on its own line
    const TConnectionFailure named{"127.0.0.1:1", "network", "", "no server stored"};
    // CR, LF, tab and the 0x7f byte each become one question mark, so the reason stays on the line
    // before the advice.
    EXPECT_EQ(RefusalNotice(named, "no server for Home\r\nVPN\t\x7f", us.fn).body,
              WithLogTail("no server for Home??VPN??\n" + us.fn("AdviceNetwork"), us));
}

// With a host far too long, the body fills kNoticeTextUnits exactly. The advice stays whole at the
// end, the log line is dropped, and the text before the advice is cut with a mark. The reason
// string is then cut away rather than shown in part.
TEST(FailureNotice, FitsTheBalloonWithTheAdviceWhole) {
    using Kind = TUpstreamFailure::Kind;
    Texts us("US");
    // An upstream name far beyond the room, in characters of two and four bytes.
    std::string host;
    // Each repeat is 6 bytes but 3 UTF-16 units, so the cut must count units, not bytes.
    for (int i = 0; i < 100; ++i)
        host += "\xc3\xa9\xf0\x9f\x93\xa7";  // é and a mail emoji: 1 + 2 UTF-16 units
    const TConnectionFailure logged{"127.0.0.1:1", "fixed", host + ":25", "Host not found."};
    const TFailureNotice notice = UpstreamFailureNotice(logged, Kind::ConnectFailed, 11001, us.fn);
    EXPECT_LE(Utf16Units(notice.title), kNoticeTitleUnits);
    EXPECT_EQ(Utf16Units(notice.body), kNoticeTextUnits);
    const std::string advice = "\n" + us.fn("AdviceFixed");  // no room for the log's line
    ASSERT_GT(notice.body.size(), advice.size());
    EXPECT_EQ(notice.body.substr(notice.body.size() - advice.size()), advice);
    // The three-byte mark and a newline sit just before the advice, so the cut ends where the
    // advice's own line break begins.
    EXPECT_EQ(notice.body.rfind("\xe2\x80\xa6\n"), notice.body.size() - advice.size() - 3);
    EXPECT_EQ(notice.body.find(logged.reason), std::string::npos);  // cut away, not half-shown
    // A title beyond 63 units (a table edited by hand) is cut too.
    const LangTextFn longTitle = [&](const std::string& key) {
        // Eighty x characters exceed kNoticeTitleUnits, so the title from this table must come
        // back cut to that length.
        return key == "NoticeTitle" ? std::string(80, 'x') : us.fn(key);
    };
    EXPECT_EQ(Utf16Units(RefusalNotice(logged, "refused", longTitle).title), kNoticeTitleUnits);
}

// Allow returns true at most once per reason in each 60 seconds, counted from that reason's last
// allowed call. Each reason keeps its own time, and a refused call leaves that time as it was.
TEST(NoticeThrottle, OnePerReasonPerMinute) {
    TNoticeThrottle throttle;
    // t0 is the clock's epoch; only the differences from it matter.
    const TNoticeThrottle::Clock::time_point t0{};
    EXPECT_TRUE(throttle.Allow("mx", t0));
    EXPECT_FALSE(throttle.Allow("mx", t0));
    EXPECT_TRUE(throttle.Allow("port", t0 + 1s));  // another reason is not held back
    EXPECT_FALSE(throttle.Allow("mx", t0 + 59s));
    // port was allowed at 1s, so at 60s only 59 seconds have passed.
    EXPECT_FALSE(throttle.Allow("port", t0 + 60s));  // a refused one does not restart the minute
    // Exactly 60 seconds after the last allowed mx is enough, so the limit includes its end.
    EXPECT_TRUE(throttle.Allow("mx", t0 + 60s));
    EXPECT_FALSE(throttle.Allow("mx", t0 + 119s));
    // 61s is 60 seconds after port's allowed call at 1s, which shows the refused call at 60s did
    // not restart its minute.
    EXPECT_TRUE(throttle.Allow("port", t0 + 61s));
    EXPECT_TRUE(throttle.Allow("mx", t0 + 120s));
}

}  // namespace
}  // namespace courlane
