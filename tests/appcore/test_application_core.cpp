// The application core driven through plain views that record what a front end would show:
// the start-up sequence, OK and Cancel, the language switch, the hint and the count of real
// relayed connections, and what relay threads hand over to the user-interface thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application_core.h"
#include "autostart.h"
#include "data_node.h"
#include "listener.h"
#include "mx_discovery.h"
#include "settings_keys.h"
#include "socket_sys.h"
#include "test_support.h"
#include "ui_texts.h"

namespace courlane {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// The tray as the user would see it.
class TFakeTray : public TTrayView {
public:
    void SetHint(const std::string& text) override { hints.push_back(text); }
    void SetListening(bool on) override { listening = on; }
    void SetStatusLine(const std::string& text) override { statusLine = text; }
    void ShowNotice(const std::string& title, const std::string&) override {
        notices.push_back(title);
    }
    void SetMenuTexts(const TTrayMenuTexts& texts) override { menu = texts; }

    std::string Hint() const { return hints.empty() ? "" : hints.back(); }

    std::vector<std::string> hints;    // every hint set, in order
    bool listening = true;             // which icon shows
    std::string statusLine;            // the menu's first line
    std::vector<std::string> notices;  // titles of the notices shown
    TTrayMenuTexts menu;               // the captions set at the last opening
};

// The window: its controls' state, and a log of the calls that matter for the order.
class TFakeWindow : public TOptionsView, public TDialogView, public TSplashView {
public:
    void ShowSplash() override { Log("ShowSplash"), splash = true; }
    void HideSplash() override { splash = false; }
    void CloseSplash() override { Log("CloseSplash"), splash = false; }
    void ShowPage(TPage p) override { visible = true, page = p; }
    void HideWindow() override { visible = false; }
    void ScrollOptionsToTop() override { Log("ScrollOptionsToTop"); }
    void SetOptionsFields(const TOptionsFields& f) override { Log("SetOptionsFields"), fields = f; }
    TOptionsFields OptionsFields() override { return fields; }
    void EnableManualGroups(bool enabled) override { manualEnabled = enabled; }
    void SetRunAtLogon(bool on) override { runAtLogon = on; }
    bool RunAtLogon() override { return runAtLogon; }
    void SelectLanguage(bool isFrench) override { french = isFrench; }
    void SetRasRows(const std::vector<TGridRow>& r) override { Log("SetRasRows"), rows = r; }
    void AddRasRows(const std::vector<TGridRow>& r) override {
        Log("AddRasRows"), rows.insert(rows.end(), r.begin(), r.end());
    }
    std::vector<TGridRow> RasRows() override { return rows; }
    void ApplyLanguage(const TWindowTexts& texts) override {
        Log("ApplyLanguage");
        for (const TControlText& control : texts.controls) {
            if (control.control == "btnCancel")
                okCaption = control.text;
        }
        versionLabel = texts.versionLabel;
    }
    void SetUpstreamLabel(const std::string& text) override { labelAddr = text; }
    void SetConnectionLabel(const std::string& text) override { labelCnx = text; }
    TWindowSize WindowSize() override { return size; }
    TWindowSize DefaultWindowSize() override { return {561, 333}; }
    void SetWindowSize(TWindowSize s) override { size = s; }
    void ShowMessageBox(const std::string& text) override { Log("MessageBox " + text); }
    void ShowErrorBox(const std::string& text) override { Log("ErrorBox " + text); }
    void ShowInfo(const std::string& text) override { infos.push_back(text); }
    void ShowModelessNotice(const std::string& text) override { Log("Notice " + text); }

    void Log(const std::string& what) { log.push_back(what); }
    // Position of the first entry starting with what, or -1.
    int Find(const std::string& what) const {
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind(what, 0) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }

    std::vector<std::string> log;
    bool splash = false;
    bool visible = false;
    TPage page = TPage::Options;
    TOptionsFields fields;
    bool manualEnabled = true;
    bool runAtLogon = false;
    bool french = false;
    std::vector<TGridRow> rows;
    std::string okCaption;  // a text ApplyLanguage put on the window
    std::string versionLabel;
    std::string labelAddr;
    std::string labelCnx;
    TWindowSize size{561, 333};
    std::vector<std::string> infos;
};

// The user-interface thread: passes are counted here and run by Pump on the test's thread.
class TFakeUi : public TUiThread {
public:
    void RequestPass(std::chrono::milliseconds delay) override {
        std::lock_guard hold(lock);
        if (delay > 0ms)
            delays.push_back(delay);
        else
            ++passes;
    }
    void ServeEvents() override {}
    void EndLoop() override { ++endLoops; }
    bool Headless() override { return false; }
    std::unique_ptr<TUiTimer> CreateTimer(int, std::function<void()>) override { return {}; }

    int TakePasses() {
        std::lock_guard hold(lock);
        return std::exchange(passes, 0);
    }

    std::mutex lock;
    int passes = 0;                                 // asked for, not yet run
    std::vector<std::chrono::milliseconds> delays;  // delayed passes asked for
    int endLoops = 0;
};

// The phone book the fake network manager lists; while held, a read of it waits until it is
// released or the service is interrupted.
struct TFakeBook {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> names{"Home box"};
    bool held = false;
    bool interrupted = false;
    int waiting = 0;  // reads held

    void Release() {
        std::lock_guard hold(lock);
        held = false;
        changed.notify_all();
    }
    // Waits up to ten seconds for a read to be held.
    bool WaitForHeldRead() {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, 10s, [&] { return waiting > 0; });
    }
};

class TFakeDialUpShared : public TDialUpService {
public:
    TFakeDialUpShared(std::function<void()> onPhoneBook, TFakeBook& book)
        : onPhoneBook_(onPhoneBook), book_(book) {}
    bool ActiveConnections(std::vector<std::string>&) override { return false; }
    bool PhoneBookEntries(std::vector<std::string>& names) override {
        onPhoneBook_();
        std::unique_lock hold(book_.lock);
        ++book_.waiting;
        book_.changed.notify_all();
        book_.changed.wait(hold, [&] { return !book_.held || book_.interrupted; });
        --book_.waiting;
        if (book_.interrupted)
            return false;
        names = book_.names;
        return true;
    }
    void Interrupt() override {
        std::lock_guard hold(book_.lock);
        book_.interrupted = true;
        book_.changed.notify_all();
    }

private:
    std::function<void()> onPhoneBook_;
    TFakeBook& book_;
};

class ApplicationCore : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               (std::string("courlane_appcore_") + info->name() + "_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root / "cfg");
        hostsPath = (root / "hosts").string();
    }
    void TearDown() override {
        core.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::string CfgPath() const { return (root / "cfg" / "courlane.cfg").string(); }

    // Writes the settings file; the relay listens on a free port unless lines say otherwise.
    void WriteSettings(const std::vector<std::string>& lines) {
        std::ofstream out(CfgPath(), std::ios::binary);
        out << "Server.Listen.Port=0\r\n";
        for (const std::string& line : lines)
            out << line << "\r\n";
    }

    // Makes the core and runs its start-up.
    void Start(bool systemFrench = false) {
        TAppCoreParams params;
        params.dialUp = std::make_unique<TFakeDialUpShared>(
            [this] {
                if (std::this_thread::get_id() != testThread)
                    return;  // the options window's read: start-up's alone is watched
                splashAtPhoneBook = window.splash;
                listeningAtPhoneBook = core && core->ListeningPort() != 0;
            },
            book);
        params.hostsPath = hostsPath;
        params.settingsDir = [this] { return (root / "cfg").string() + "/"; };
        params.executablePath = "/opt/courlane/courlane";
        params.autoStartDir = (root / "autostart").string();
        params.systemFrench = systemFrench;
        params.mxDiscovery = [] {  // no network: discovery finds no address to use
            return TMxDiscovery{[] { return std::vector<std::string>{"127.0.0.1"}; },
                                [](const std::string&) { return std::string(); },
                                [](const std::string&, int) { return std::string(); }};
        };
        params.clock = [this] { return now; };
        params.version = version;
        core = std::make_unique<TApplicationCore>(std::move(params),
                                                  TViews{tray, window, window, window, ui});
        core->Start();
    }

    // Runs the passes asked for until none is left, as the front end's loop would.
    void Pump() {
        while (ui.TakePasses() > 0)
            core->TakeHandover();
    }

    std::string Stored(const char* key) { return core->Settings().ReadValue(key); }

    std::string FileText() {
        std::ifstream in(CfgPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root;
    std::string hostsPath;
    TFakeTray tray;
    TFakeWindow window;
    TFakeUi ui;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::optional<TProgramVersion> version;  // what the program's file carries
    bool splashAtPhoneBook = false;
    bool listeningAtPhoneBook = true;
    const std::thread::id testThread = std::this_thread::get_id();  // the user-interface one
    TFakeBook book;
    std::unique_ptr<TApplicationCore> core;
    TUiTexts texts;  // the tables, to compare with
};

std::string Text(TUiTexts& texts, const char* language, const std::string& key) {
    texts.SetCurrentLanguage(language);
    return texts.GetLangText(key);
}

TEST_F(ApplicationCore, StartUpRunsItsStepsInOrderAndEndsListening) {
    WriteSettings({"Server.DirectTunnellingMode=maybe"});
    Start();

    // The splash covers the phone book; the relay starts after it, then the splash goes, then
    // the texts and the controls' values.
    EXPECT_TRUE(splashAtPhoneBook);
    EXPECT_FALSE(listeningAtPhoneBook);
    const int splash = window.Find("ShowSplash"), grid = window.Find("SetRasRows"),
              closed = window.Find("CloseSplash");
    ASSERT_GE(splash, 0);
    EXPECT_LT(splash, grid);
    EXPECT_LT(grid, closed);
    EXPECT_LT(closed, window.Find("ApplyLanguage"));
    EXPECT_LT(window.Find("ApplyLanguage"), static_cast<int>(window.log.size()) - 1);
    EXPECT_EQ(window.log.back(), "ScrollOptionsToTop");
    EXPECT_FALSE(window.splash);
    EXPECT_FALSE(window.visible);  // the window waits for the tray menu

    EXPECT_NE(core->ListeningPort(), 0);
    EXPECT_TRUE(tray.listening);
    EXPECT_EQ(tray.Hint(), Text(texts, "US", "TrayHint1"));
    EXPECT_EQ(window.labelCnx, tray.Hint());
    // The load defaults, the phone book's entry and the controls filled from them.
    EXPECT_EQ(Stored(kDirectMode), "TRUE");
    EXPECT_EQ(Stored(kListenAddr), "127.0.0.1");
    EXPECT_EQ(Stored(kFixedMode), "FALSE");
    EXPECT_TRUE(window.fields.automatic);
    EXPECT_FALSE(window.manualEnabled);
    EXPECT_EQ(window.fields.listenIP, "127.0.0.1");
    ASSERT_EQ(window.rows.size(), 1u);
    EXPECT_EQ(window.rows[0].entry, "Home box");
    EXPECT_NE(FileText().find("Home box"), std::string::npos);  // saved during start-up
    EXPECT_EQ(window.Find("ErrorBox"), -1);
    EXPECT_FALSE(core->TerminateRequested());
}

TEST_F(ApplicationCore, LanguageFollowsTheSettingOrTheSystem) {
    const struct {
        std::vector<std::string> lines;
        bool systemFrench;
        const char* language;
    } cases[] = {
        {{}, true, "FR"},
        {{}, false, "US"},
        {{"Courlane.Language=US"}, true, "US"},
        {{"Courlane.Language=FR"}, false, "FR"},
    };
    for (const auto& c : cases) {
        core.reset();
        window = TFakeWindow();
        WriteSettings(c.lines);
        Start(c.systemFrench);
        EXPECT_EQ(core->CurrentLanguage(), c.language);
        EXPECT_EQ(window.french, std::string(c.language) == "FR");
        EXPECT_EQ(window.okCaption, Text(texts, c.language, "btnCancel"));
        EXPECT_EQ(tray.Hint(), Text(texts, c.language, "TrayHint1"));
    }
}

TEST_F(ApplicationCore, ListenPortThatIsNoNumberGivesTheErrorBoxAndNoRelay) {
    WriteSettings({"Server.Listen.Port=twenty-five"});
    Start();
    EXPECT_EQ(core->ListeningPort(), 0);
    const int box = window.Find("ErrorBox");
    ASSERT_GE(box, 0);
    EXPECT_NE(window.log[box].find("twenty-five"), std::string::npos);
    EXPECT_FALSE(tray.listening);
    EXPECT_NE(tray.Hint(), Text(texts, "US", "TrayHint1"));
    EXPECT_EQ(window.labelCnx, tray.Hint());
    // The rest of start-up ran: the controls hold the settings.
    EXPECT_EQ(window.fields.listenPort, "twenty-five");
    EXPECT_FALSE(core->TerminateRequested());
}

TEST_F(ApplicationCore, HostsAliasThatCannotBeWrittenEndsTheProgramAfterStartUp) {
    hostsPath = (root / "no such folder" / "hosts").string();
    WriteSettings({});
    Start();
    EXPECT_TRUE(core->TerminateRequested());
    EXPECT_EQ(ui.endLoops, 1);
    EXPECT_GE(window.Find("MessageBox " + Text(texts, "US", "HostError1")), 0);
    EXPECT_EQ(core->ListeningPort(), 0);  // the relay is not started for a program that ends
    core->Shutdown();
    EXPECT_NE(FileText().find("Home box"), std::string::npos);
}

TEST_F(ApplicationCore, OkChecksTheFixedServerAndCancelRestoresTheStoredMode) {
    WriteSettings({"Server.DirectTunnellingMode=TRUE"});
    Start();
    core->ShowOptions();
    ASSERT_TRUE(window.visible);

    window.fields.automatic = false;
    window.fields.fixed = true;
    window.fields.serverIP = "smtp.example.org";
    window.fields.serverPort = "0";
    core->AcceptOptions();
    EXPECT_EQ(window.infos, std::vector<std::string>{Text(texts, "US", "ERREUR506")});
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(Stored(kDirectMode), "FALSE");  // stored before the check, not saved
    EXPECT_EQ(Stored(kFixedMode), "FALSE");

    core->CancelOptions();
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(Stored(kDirectMode), "TRUE");
    EXPECT_TRUE(window.fields.automatic);
    EXPECT_FALSE(window.fields.fixed);
    EXPECT_EQ(window.fields.serverPort, "");
}

TEST_F(ApplicationCore, OkStoresSavesRegistersAndTellsOfAListenChangeOnce) {
    WriteSettings({});
    Start();
    core->ShowOptions();
    window.fields.automatic = false;
    window.fields.fixed = true;
    window.fields.serverIP = " smtp.example.org ";
    window.fields.serverPort = "-5";  // only 0 and text that is no number are refused
    window.fields.listenPort = "2525";
    window.runAtLogon = true;
    window.rows[0].smtp = "mail.home.example";
    window.rows[0].port = "587";
    core->AcceptOptions();
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(window.infos, std::vector<std::string>{Text(texts, "US", "LabelInfoParamReboot")});
    const std::string file = FileText();
    for (const char* line : {"Server.TX.Addr=smtp.example.org\r\n", "Server.TX.Port=-5\r\n",
                             "Server.Listen.Port=2525\r\n", "Server.ModeTunnelling=TRUE\r\n",
                             "Server.DirectTunnellingMode=FALSE\r\n", "mail.home.example", "587"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    EXPECT_TRUE(IsAutoStartOn("Courlane", (root / "autostart").string()));
    window.infos.clear();
    core->ShowOptions();
    core->OptionsShown();
    EXPECT_TRUE(window.runAtLogon);
    core->AcceptOptions();
    EXPECT_TRUE(window.infos.empty());  // the listen port is the stored one now

    window.runAtLogon = false;  // unchecked, OK switches the logon start off
    core->AcceptOptions();
    EXPECT_FALSE(IsAutoStartOn("Courlane", (root / "autostart").string()));
    core->OptionsShown();
    EXPECT_FALSE(window.runAtLogon);
}

TEST_F(ApplicationCore, LanguageSwitchAppliesAtOnceAndCancelTakesItBack) {
    WriteSettings({"Courlane.Language=US"});
    Start();
    core->ShowOptions();
    core->SwitchLanguage(true);
    EXPECT_EQ(core->CurrentLanguage(), "FR");
    EXPECT_EQ(Stored(kLanguage), "FR");
    EXPECT_EQ(window.okCaption, Text(texts, "FR", "btnCancel"));
    EXPECT_EQ(tray.Hint(), Text(texts, "FR", "TrayHint1"));
    EXPECT_EQ(window.labelCnx, tray.Hint());
    core->MenuOpening();
    EXPECT_EQ(tray.menu.menuOption, Text(texts, "FR", "MenuOption"));
    EXPECT_EQ(tray.menu.menuQuitterCourlane, Text(texts, "FR", "MenuQuitterCourlane"));

    core->CancelOptions();  // the switch was never saved
    EXPECT_EQ(core->CurrentLanguage(), "US");
    EXPECT_FALSE(window.french);
    EXPECT_EQ(window.okCaption, Text(texts, "US", "btnCancel"));
    EXPECT_EQ(tray.Hint(), Text(texts, "US", "TrayHint1"));
    Pump();
}

TEST_F(ApplicationCore, HintAndLabelsFollowRealConnections) {
    test::RawListener upstream;
    WriteSettings({"Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                   "Server.TX.Addr=127.0.0.1", "Server.TX.Port=" + std::to_string(upstream.port)});
    Start();
    const int port = core->ListeningPort();
    ASSERT_NE(port, 0);
    const std::string hint1 = Text(texts, "US", "TrayHint1");
    auto hintFor = [&](int count) {
        std::string text = Text(texts, "US", "TrayHint4");
        return text.replace(text.find("%s"), 2, std::to_string(count));
    };
    // The interval between updates is over whenever the test looks.
    auto settle = [&](const std::string& hint) {
        return test::WaitFor([&] {
            now += 1s;
            Pump();
            return tray.Hint() == hint;
        });
    };

    // A connection ends when both its client and its upstream have closed.
    std::vector<std::pair<TSocketHandle, TSocketHandle>> open;
    for (int count = 1; count <= 3; ++count) {
        const TSocketHandle client = test::RawConnect(port);
        ASSERT_NE(client, kInvalidSocket);
        open.emplace_back(client, upstream.Accept());
        ASSERT_TRUE(settle(hintFor(count))) << tray.Hint();
        EXPECT_EQ(window.labelCnx, hintFor(count));
        EXPECT_EQ(window.labelAddr, "127.0.0.1");
    }
    for (int count = 2; count >= 0; --count) {
        SocketClose(open.back().first);
        SocketClose(open.back().second);
        open.pop_back();
        ASSERT_TRUE(settle(count ? hintFor(count) : hint1)) << tray.Hint();
        EXPECT_EQ(window.labelAddr, count ? "127.0.0.1" : "");  // emptied at the last close
    }
}

TEST_F(ApplicationCore, ConnectionsThatStartTogetherAreAllCounted) {
    test::RawListener upstream;
    WriteSettings({"Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                   "Server.TX.Addr=127.0.0.1", "Server.TX.Port=" + std::to_string(upstream.port)});
    Start();
    std::string two = Text(texts, "US", "TrayHint4");
    two.replace(two.find("%s"), 2, "2");
    TSocketHandle clients[2] = {kInvalidSocket, kInvalidSocket};
    std::thread first([&] { clients[0] = test::RawConnect(core->ListeningPort()); });
    std::thread second([&] { clients[1] = test::RawConnect(core->ListeningPort()); });
    first.join();
    second.join();
    const TSocketHandle servers[2] = {upstream.Accept(), upstream.Accept()};
    ASSERT_TRUE(test::WaitFor([&] {
        now += 1s;
        Pump();
        return tray.Hint() == two;
    })) << tray.Hint();
    for (TSocketHandle fd : clients)
        SocketClose(fd);
    for (TSocketHandle fd : servers)
        SocketClose(fd);
}

TEST_F(ApplicationCore, RefusedConnectionGivesOneNoticeAPeriodPerReason) {
    WriteSettings({"Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                   "Server.TX.Addr=", "Server.TX.Port=25"});
    Start();
    for (int i = 0; i < 2; ++i) {
        const TSocketHandle fd = test::RawConnect(core->ListeningPort());
        ASSERT_NE(fd, kInvalidSocket);
        EXPECT_EQ(test::RecvToEof(fd).substr(0, 4), "421 ");
        SocketClose(fd);
    }
    ASSERT_TRUE(test::WaitFor([&] {
        Pump();
        return !tray.notices.empty();
    }));
    Pump();
    EXPECT_EQ(tray.notices.size(), 1u);  // the second is the same reason within the minute
    now += 2min;
    const TSocketHandle fd = test::RawConnect(core->ListeningPort());
    test::RecvToEof(fd);
    SocketClose(fd);
    ASSERT_TRUE(test::WaitFor([&] {
        Pump();
        return tray.notices.size() == 2;
    }));
}

TEST_F(ApplicationCore, ListenStateFromAnotherThreadWaitsForThePass) {
    WriteSettings({});
    Start();
    Pump();
    const std::string hint = tray.Hint();
    std::thread([&] { core->ShowListenState(false, "ListenInUse"); }).join();
    EXPECT_TRUE(tray.listening);  // nothing shown off the user-interface thread
    EXPECT_EQ(tray.Hint(), hint);
    ASSERT_EQ(ui.TakePasses(), 1);
    core->TakeHandover();
    EXPECT_FALSE(tray.listening);
    EXPECT_NE(tray.Hint().find(Text(texts, "US", "ListenInUse")), std::string::npos) << tray.Hint();
    EXPECT_EQ(window.labelCnx, tray.Hint());

    // The reason is a key: a language switch says it again in the new language.
    core->SwitchLanguage(true);
    EXPECT_NE(tray.Hint().find(Text(texts, "FR", "ListenInUse")), std::string::npos) << tray.Hint();

    std::thread([&] { core->ShowListenState(true); }).join();
    Pump();
    EXPECT_TRUE(tray.listening);
    EXPECT_EQ(tray.Hint(), Text(texts, "FR", "TrayHint1"));
}

// What the views show comes shaped from the core: the icon's short hint, the menu's status line
// cut to the menu, the version label.
TEST_F(ApplicationCore, ViewsGetTheShortHintTheStatusLineAsShownAndTheVersionLabel) {
    version = TProgramVersion{"", {2, 0, 1, 7}};
    WriteSettings({"Server.Listen.Port=2525x"});
    Start();
    EXPECT_EQ(window.versionLabel, "Version :2.0.1.7");
    const std::string reason = "short|" + std::string(100, 'r') + "\x01";
    core->ShowListenState(false, reason);      // the user-interface thread: shown at once
    const std::string hint = window.labelCnx;  // the window's label repeats the whole hint
    EXPECT_NE(hint.find(reason), std::string::npos) << hint;
    EXPECT_EQ(tray.Hint(), hint.substr(0, hint.find('|')));
    // "Not listening on 127.0.0.1:2525x (short|rrr...", one line, cut with an ellipsis.
    EXPECT_EQ(tray.statusLine.rfind("Not listening on 127.0.0.1:2525x (short|r", 0), 0u)
        << tray.statusLine;
    EXPECT_EQ(tray.statusLine.size(), 79u + 3u);  // 79 characters and the ellipsis' 3 bytes
    EXPECT_EQ(tray.statusLine.substr(79), "\xE2\x80\xA6");
}

TEST_F(ApplicationCore, HintUpdatesComeAtMostOncePerIntervalAndTheLastOneShows) {
    test::RawListener upstream;
    WriteSettings({"Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                   "Server.TX.Addr=127.0.0.1", "Server.TX.Port=" + std::to_string(upstream.port)});
    Start();
    Pump();
    const size_t before = tray.hints.size();
    std::string one = Text(texts, "US", "TrayHint4");
    one.replace(one.find("%s"), 2, "1");

    // The first change after a quiet moment shows at once.
    const TSocketHandle a = test::RawConnect(core->ListeningPort());
    const TSocketHandle server = upstream.Accept();
    ASSERT_TRUE(test::WaitFor([&] {
        Pump();
        return tray.Hint() == one;
    }));
    // Within the interval the next change waits for a delayed pass.
    SocketClose(a);
    SocketClose(server);
    ASSERT_TRUE(test::WaitFor([&] {
        Pump();
        std::lock_guard hold(ui.lock);
        return !ui.delays.empty();
    }));
    EXPECT_EQ(tray.Hint(), one);
    EXPECT_GT(ui.delays.back(), 0ms);
    EXPECT_LE(ui.delays.back(), 100ms);
    // The delayed pass, once the interval is over, shows the latest hint.
    now += ui.delays.back();
    core->TakeHandover();
    EXPECT_EQ(tray.Hint(), Text(texts, "US", "TrayHint1"));
    EXPECT_EQ(tray.hints.size() - before, 2u);
}

// Options opens at once while the phone book is slow; the rows it brings come below the
// grid's rows, whose edits stay; a shutdown does not wait for a read that hangs.
TEST_F(ApplicationCore, OptionsOpenAtOnceAndTheSlowPhoneBookAddsItsRowsKeepingTheEdits) {
    WriteSettings({});
    Start();
    Pump();
    ASSERT_EQ(window.rows.size(), 1u);
    ASSERT_EQ(window.rows[0].entry, "Home box");
    {
        std::lock_guard hold(book.lock);
        book.held = true;
        book.names = {"Home box", "Office line"};
    }
    core->ShowOptions();
    core->OptionsShown();  // returns with the phone book unanswered
    EXPECT_TRUE(window.visible);
    ASSERT_TRUE(book.WaitForHeldRead());
    window.rows[0].smtp = "typed.example";  // typed meanwhile
    const auto reloads = std::count(window.log.begin(), window.log.end(), "SetRasRows");
    Pump();
    EXPECT_EQ(window.rows.size(), 1u);  // nothing came yet

    book.Release();
    for (int i = 0; i < 1000 && window.rows.size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
        Pump();
    }
    ASSERT_EQ(window.rows.size(), 2u);
    EXPECT_EQ(window.rows[0].smtp, "typed.example");
    EXPECT_EQ(window.rows[1].entry, "Office line");
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "SetRasRows"), reloads);
    EXPECT_FALSE(Stored("RAS.Provider.Office line").empty());  // its first-seen date
    EXPECT_EQ(Stored("RAS.Provider.Office line.Port"), "25");

    Pump();  // a pass with nothing new adds nothing
    EXPECT_EQ(window.rows.size(), 2u);

    {
        std::lock_guard hold(book.lock);
        book.held = true;
    }
    core->OptionsShown();
    ASSERT_TRUE(book.WaitForHeldRead());
    core.reset();  // the interrupt ends the read under way
    EXPECT_TRUE(FileText().find("Office line") != std::string::npos);
}

}  // namespace
}  // namespace courlane
