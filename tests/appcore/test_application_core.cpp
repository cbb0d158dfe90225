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
#include "text_util.h"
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
    void FocusField(TOptionsField f, int row) override { focused = {f, row}; }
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
    std::pair<TOptionsField, int> focused{TOptionsField::None, -1};  // the last FocusField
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
        params.mxDiscovery = discovery ? discovery : [] {
            // no network: discovery finds no address to use
            return TMxDiscovery{
                [] { return std::vector<std::string>{"127.0.0.1"}; },
                [](const std::string&, TSocketHandle) { return std::string(); },
                [](const std::string&, TSocketHandle) { return std::vector<std::string>(); }};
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

    // Whether a client on port reaches upstream and bytes pass both ways unchanged; the
    // connection stays open when keep is given.
    bool Relays(int port, const test::RawListener& upstream,
                std::pair<TSocketHandle, TSocketHandle>* keep = nullptr) {
        const TSocketHandle client = test::RawConnect(port);
        if (client == kInvalidSocket)
            return false;
        const TSocketHandle server = upstream.Accept();
        test::SendAll(client, "EHLO client\r\n");
        const bool up = test::RecvN(server, 13) == "EHLO client\r\n";
        test::SendAll(server, "250 ok\r\n");
        const bool down = test::RecvN(client, 8) == "250 ok\r\n";
        if (keep)
            *keep = {client, server};
        else
            SocketClose(client), SocketClose(server);
        return up && down;
    }

    // The menu's status line once every pass asked for has run and none is being built.
    std::string SettledStatusLine() {
        test::WaitFor([&] {
            Pump();
            return !core->StatusLinePending();
        });
        return tray.statusLine;
    }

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
    std::optional<TProgramVersion> version;   // what the program's file carries
    std::function<TMxDiscovery()> discovery;  // none: one that finds no address to use
    bool splashAtPhoneBook = false;
    bool listeningAtPhoneBook = true;
    const std::thread::id testThread = std::this_thread::get_id();  // the user-interface one
    TFakeBook book;
    std::unique_ptr<TApplicationCore> core;
    TUiTexts texts;  // the tables, to compare with
};

// A loopback port that nothing listens on now.
int FreePort() {
    const test::RawListener probe;
    return probe.port;
}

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
    EXPECT_EQ(window.infos, std::vector<std::string>{Text(texts, "US", "FixedPortError")});
    EXPECT_EQ(window.focused, std::make_pair(TOptionsField::ServerPort, -1));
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

TEST_F(ApplicationCore, OkStoresSavesRegistersAndListensOnANewPortAtOnce) {
    WriteSettings({});
    Start();
    const int before = core->ListeningPort();
    const std::string newPort = std::to_string(FreePort());
    core->ShowOptions();
    window.fields.automatic = false;
    window.fields.fixed = true;
    window.fields.serverIP = " smtp.example.org ";
    window.fields.serverPort = "$24b";  // 587, as the relay reads a port
    window.fields.listenPort = newPort;
    window.runAtLogon = true;
    window.rows[0].smtp = "mail.home.example";
    window.rows[0].port = "587";
    core->AcceptOptions();
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(window.infos.empty());  // no restart to wait for
    EXPECT_EQ(window.Find("ErrorBox"), -1);
    EXPECT_EQ(std::to_string(core->ListeningPort()), newPort);
    EXPECT_NE(core->ListeningPort(), before);
    EXPECT_EQ(test::RawConnect(before), kInvalidSocket);  // the old socket is closed
    EXPECT_TRUE(tray.listening);
    const std::string file = FileText();
    for (const std::string& line :
         {std::string("Server.TX.Addr=smtp.example.org\r\n"),
          std::string("Server.TX.Port=$24b\r\n"), "Server.Listen.Port=" + newPort + "\r\n",
          std::string("Server.ModeTunnelling=TRUE\r\n"),
          std::string("Server.DirectTunnellingMode=FALSE\r\n"), std::string("mail.home.example"),
          std::string("587")})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    EXPECT_TRUE(IsAutoStartOn("Courlane", (root / "autostart").string()));
    core->ShowOptions();
    core->OptionsShown();
    EXPECT_TRUE(window.runAtLogon);
    core->AcceptOptions();
    EXPECT_TRUE(window.infos.empty());
    EXPECT_EQ(std::to_string(core->ListeningPort()), newPort);  // the same listener

    window.runAtLogon = false;  // unchecked, OK switches the logon start off
    core->AcceptOptions();
    EXPECT_FALSE(IsAutoStartOn("Courlane", (root / "autostart").string()));
    core->OptionsShown();
    EXPECT_FALSE(window.runAtLogon);
}

TEST_F(ApplicationCore, AFileNotReadWholeIsSaidOnceAndOkSaysItCannotBeSaved) {
    // UTF-16 cut in the middle of a character: what came before it is read, not the rest.
    std::string bytes = "\xFF\xFE";
    for (const char c : std::string("Server.Listen.Port=0\r\nServer.TX.Addr=kept\r\n")) {
        bytes += c;
        bytes += '\0';
    }
    bytes += 'x';
    {
        std::ofstream out(CfgPath(), std::ios::binary);
        out << bytes;
    }
    Start();
    // The file as the core names it: the settings folder, then the file's name.
    const std::string reason = "Cannot read " + (root / "cfg").string() +
                               "/courlane.cfg: its UTF-16 text ends in half a character";
    const std::string notice = "MessageBox " + Text(texts, "US", "LoadPartial1") + "\r\n" + reason;
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), notice), 1);
    EXPECT_EQ(Stored(kFixedAddr), "kept");

    core->ShowOptions();
    window.fields.serverIP = "changed";
    core->AcceptOptions();
    EXPECT_EQ(window.infos,
              std::vector<std::string>{Text(texts, "US", "SaveUnread1") + "\r\n" + reason});
    EXPECT_EQ(Stored(kFixedAddr), "changed");  // in effect, not saved
    // A later Cancel keeps what OK took; the file is still never written.
    core->ShowOptions();
    window.fields.serverIP = "typed, never accepted";
    core->CancelOptions();
    EXPECT_EQ(Stored(kFixedAddr), "changed");
    core.reset();  // the exit's save
    EXPECT_EQ(FileText(), bytes);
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
        texts.SetCurrentLanguage("US");
        return TrayHintText(count, [&](const std::string& key) { return texts.GetLangText(key); });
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
    const std::string one = Text(texts, "US", "TrayHintOne");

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

TEST_F(ApplicationCore, OkRefusesWhatCanNeverWorkNamesTheFieldAndChangesNothing) {
    test::RawListener upstream;
    const std::string listenPort = std::to_string(FreePort());
    WriteSettings({"Server.Listen.Port=" + listenPort, "Server.DirectTunnellingMode=FALSE",
                   "Server.ModeTunnelling=TRUE", "Server.TX.Addr=127.0.0.1",
                   "Server.TX.Port=" + std::to_string(upstream.port),
                   "RAS.Provider.Home box.SMTP=mail.home.example"});
    Start();
    ASSERT_EQ(std::to_string(core->ListeningPort()), listenPort);
    const std::string file = FileText();
    using F = TOptionsField;
    const struct {
        const char* what;
        std::vector<std::pair<std::string TOptionsFields::*, std::string>> edits;
        std::string info;
        F field;
        int row;
        const char* gridPort = nullptr;  // the port typed in the grid's row, if any
    } cases[] = {
        {"listen port",
         {{&TOptionsFields::listenPort, "abc"}},
         Text(texts, "US", "ListenPortError"),
         F::ListenPort,
         -1},
        {"listen port 0",
         {{&TOptionsFields::listenPort, "0"}},
         Text(texts, "US", "ListenPortError"),
         F::ListenPort,
         -1},
        {"listen address",
         {{&TOptionsFields::listenIP, "localhost"}},
         Text(texts, "US", "ListenAddrError"),
         F::ListenIP,
         -1},
        {"fixed port",
         {{&TOptionsFields::serverPort, "70000"}},
         Text(texts, "US", "FixedPortError"),
         F::ServerPort,
         -1},
        {"fixed port 25a",
         {{&TOptionsFields::serverPort, "25a"}},
         Text(texts, "US", "FixedPortError"),
         F::ServerPort,
         -1},
        {"fixed address",
         {{&TOptionsFields::serverIP, " "}},
         Text(texts, "US", "ERREUR506"),
         F::ServerIP,
         -1},
        {"grid port",
         {},
         "SMTP server per connection: the port of 'Home box' must be a whole number from 1 to "
         "65535, or empty for 25.",
         F::RasGrid,
         0,
         "65536"},
        {"itself",
         {{&TOptionsFields::serverPort, listenPort}},
         "Fixed SMTP server: 127.0.0.1:" + listenPort +
             " is Courlane's own listening address and port, so every mail would come back to "
             "Courlane. Enter your provider's SMTP server.",
         F::ServerIP,
         -1},
        {"itself by its alias",
         {{&TOptionsFields::serverIP, "Courlane"}, {&TOptionsFields::serverPort, listenPort}},
         FillText(Text(texts, "US", "FixedLoopError"), {"Courlane:" + listenPort}),
         F::ServerIP,
         -1},
        {"itself at a new listen port",
         {{&TOptionsFields::listenPort, "2626"},
          {&TOptionsFields::serverIP, "localhost"},
          {&TOptionsFields::serverPort, "2626"}},
         FillText(Text(texts, "US", "FixedLoopError"), {"localhost:2626"}),
         F::ServerIP,
         -1},
    };
    for (const auto& c : cases) {
        core->ShowOptions();
        core->OptionsShown();
        window.infos.clear();
        window.focused = {F::None, -1};
        for (const auto& [field, value] : c.edits)
            window.fields.*field = value;
        if (c.gridPort)
            window.rows[0].port = c.gridPort;
        core->AcceptOptions();
        ASSERT_EQ(window.infos.size(), 1u) << c.what;
        EXPECT_EQ(window.infos[0].substr(0, c.info.size()), c.info) << c.what;
        EXPECT_EQ(window.focused, std::make_pair(c.field, c.row)) << c.what;
        EXPECT_TRUE(window.visible) << c.what;
        EXPECT_EQ(FileText(), file) << c.what;
        EXPECT_TRUE(Relays(core->ListeningPort(), upstream)) << c.what;
        core->CancelOptions();
    }
    EXPECT_EQ(std::to_string(core->ListeningPort()), listenPort);
    EXPECT_EQ(window.Find("ErrorBox"), -1);
}

TEST_F(ApplicationCore, PortTakenAtStartThenTheBoxsAdviceFollowedWorksWithoutARestart) {
    test::RawListener upstream;
    auto taken = std::make_unique<test::RawListener>();
    const std::string takenPort = std::to_string(taken->port);
    WriteSettings({"Server.Listen.Port=" + takenPort, "Server.DirectTunnellingMode=FALSE",
                   "Server.ModeTunnelling=TRUE", "Server.TX.Addr=127.0.0.1",
                   "Server.TX.Port=" + std::to_string(upstream.port)});
    Start();
    EXPECT_EQ(core->ListeningPort(), 0);
    EXPECT_FALSE(tray.listening);
    ASSERT_GE(window.Find("ErrorBox"), 0);
    EXPECT_NE(
        window.log[window.Find("ErrorBox")].find("change the port under Local relay and press OK,"),
        std::string::npos);
    EXPECT_EQ(SettledStatusLine().rfind("Not listening on 127.0.0.1:" + takenPort, 0), 0u);

    // OK with the port still taken: the box again, nothing listens.
    window.log.clear();
    core->ShowOptions();
    core->AcceptOptions();
    EXPECT_GE(window.Find("ErrorBox " + FillText(Text(texts, "US", "ListenError"),
                                                 {"127.0.0.1:" + takenPort, "in use"})
                                            .substr(0, 40)),
              0);
    EXPECT_EQ(core->ListeningPort(), 0);

    // A new port typed, OK: it listens, the icon and hint say so, mail passes byte for byte.
    const std::string freePort = std::to_string(FreePort());
    core->ShowOptions();
    window.fields.listenPort = freePort;
    window.log.clear();
    core->AcceptOptions();
    EXPECT_EQ(window.Find("ErrorBox"), -1);
    EXPECT_EQ(std::to_string(core->ListeningPort()), freePort);
    EXPECT_TRUE(tray.listening);
    EXPECT_EQ(tray.Hint(), Text(texts, "US", "TrayHint1"));
    EXPECT_EQ(SettledStatusLine(), "Fixed: 127.0.0.1:" + std::to_string(upstream.port));
    EXPECT_TRUE(Relays(core->ListeningPort(), upstream));
    EXPECT_NE(FileText().find("Server.Listen.Port=" + freePort + "\r\n"), std::string::npos);

    // Nothing listening and the same port freed meanwhile: OK tries it again.
    core->Shutdown();
    core.reset();
    window.log.clear();
    WriteSettings({"Server.Listen.Port=" + takenPort});
    Start();
    ASSERT_EQ(core->ListeningPort(), 0);
    taken.reset();
    core->ShowOptions();
    core->AcceptOptions();
    EXPECT_EQ(std::to_string(core->ListeningPort()), takenPort);
    EXPECT_TRUE(tray.listening);
}

TEST_F(ApplicationCore, NewListenPortBindsFirstRelaysInFlightGoOnAndAFailedBindKeepsTheOld) {
    test::RawListener upstream;
    WriteSettings({"Server.Listen.Port=" + std::to_string(FreePort()),
                   "Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                   "Server.TX.Addr=127.0.0.1", "Server.TX.Port=" + std::to_string(upstream.port)});
    Start();
    const int first = core->ListeningPort();
    std::pair<TSocketHandle, TSocketHandle> inFlight;
    ASSERT_TRUE(Relays(first, upstream, &inFlight));

    const std::string second = std::to_string(FreePort());
    core->ShowOptions();
    window.fields.listenPort = second;
    core->AcceptOptions();
    ASSERT_EQ(std::to_string(core->ListeningPort()), second);
    EXPECT_EQ(test::RawConnect(first), kInvalidSocket);
    // The relay accepted on the old socket goes on, both ways.
    test::SendAll(inFlight.first, "DATA\r\n");
    EXPECT_EQ(test::RecvN(inFlight.second, 6), "DATA\r\n");
    test::SendAll(inFlight.second, "354 go\r\n");
    EXPECT_EQ(test::RecvN(inFlight.first, 8), "354 go\r\n");
    EXPECT_TRUE(Relays(core->ListeningPort(), upstream));
    SocketClose(inFlight.first);
    SocketClose(inFlight.second);

    // A port another program holds: the box says why, the old socket listens on, and the
    // stored port stays the one in use.
    const test::RawListener taken;
    core->ShowOptions();
    window.fields.listenPort = std::to_string(taken.port);
    window.log.clear();
    core->AcceptOptions();
    const int box = window.Find("ErrorBox");
    ASSERT_GE(box, 0);
    EXPECT_NE(
        window.log[box].find(FillText(Text(texts, "US", "ListenKept"), {"127.0.0.1:" + second})),
        std::string::npos)
        << window.log[box];
    EXPECT_EQ(std::to_string(core->ListeningPort()), second);
    EXPECT_TRUE(tray.listening);
    EXPECT_EQ(Stored(kListenPort), second);
    EXPECT_EQ(window.fields.listenPort, second);
    EXPECT_NE(FileText().find("Server.Listen.Port=" + second + "\r\n"), std::string::npos);
    EXPECT_TRUE(Relays(core->ListeningPort(), upstream));

    // Every address on the same port: the old socket holds the port, so it closes first.
    core->ShowOptions();
    window.fields.listenIP = "0.0.0.0";
    window.log.clear();
    core->AcceptOptions();
    EXPECT_EQ(window.Find("ErrorBox"), -1);
    EXPECT_EQ(std::to_string(core->ListeningPort()), second);
    EXPECT_TRUE(Relays(core->ListeningPort(), upstream));
}

TEST_F(ApplicationCore, CancelAfterAFailedSaveKeepsTheChangesUntilTheyAreSaved) {
    WriteSettings({"Server.TX.Addr=old.example.org"});
    Start();
    fs::remove_all(root / "cfg");  // no folder to save into
    core->ShowOptions();
    window.fields.serverIP = "typed.example.org";
    core->AcceptOptions();
    ASSERT_EQ(window.infos.size(), 1u);
    EXPECT_EQ(window.infos[0].rfind(Text(texts, "US", "SaveError1"), 0), 0u);
    EXPECT_FALSE(window.visible);

    core->ShowOptions();
    core->CancelOptions();
    EXPECT_EQ(Stored(kFixedAddr), "typed.example.org");
    EXPECT_EQ(window.fields.serverIP, "typed.example.org");
    // An edit never given to OK still goes at Cancel.
    core->ShowOptions();
    window.fields.serverIP = "dropped.example.org";
    core->SwitchLanguage(true);
    core->CancelOptions();
    EXPECT_EQ(window.fields.serverIP, "typed.example.org");
    EXPECT_EQ(core->CurrentLanguage(), "US");

    fs::create_directories(root / "cfg");  // room again: the exit saves the change
    core->Shutdown();
    EXPECT_NE(FileText().find("Server.TX.Addr=typed.example.org\r\n"), std::string::npos);
    // Once saved, Cancel reads the file again.
    core.reset();
    WriteSettings({"Server.TX.Addr=old.example.org"});
    Start();
    core->ShowOptions();
    window.fields.serverIP = "typed.example.org";
    core->AcceptOptions();
    WriteSettings({"Server.TX.Addr=from.file.example"});
    core->CancelOptions();
    EXPECT_EQ(window.fields.serverIP, "from.file.example");
}

TEST_F(ApplicationCore, StatusLineSaysWhatTheNextConnectionGetsAfterEachEvent) {
    std::atomic<bool> mxFound{false};
    discovery = [&mxFound] {
        return TMxDiscovery{
            // The machine moves once the exchanger can be found: a failure remembered for the
            // old address does not hold for the new one.
            [&mxFound] {
                return std::vector<std::string>{mxFound ? "203.0.113.8" : "203.0.113.7"};
            },
            [](const std::string&, TSocketHandle) { return std::string("host.isp.example"); },
            [&mxFound](const std::string& domain, TSocketHandle) {
                return mxFound && domain == "isp.example" ? std::vector<std::string>{"192.0.2.1"}
                                                          // nothing answers
                                                          : std::vector<std::string>();
            }};
    };
    WriteSettings({"Server.DirectTunnellingMode=TRUE"});
    Start();
    EXPECT_EQ(SettledStatusLine(), Text(texts, "US", "StatusAutomaticUnknown"));
    // A connection whose discovery failed: the next one is refused while that is remembered.
    SocketClose(test::RawConnect(core->ListeningPort()));
    EXPECT_TRUE(test::WaitFor([&] { return SettledStatusLine() == Text(texts, "US", "MXError1"); }))
        << tray.statusLine;

    // OK with a fixed server, no menu opened.
    core->ShowOptions();
    window.fields.automatic = false;
    window.fields.fixed = true;
    window.fields.serverIP = "smtp.example.org";
    window.fields.serverPort = "587";
    core->AcceptOptions();
    EXPECT_EQ(SettledStatusLine(), "Fixed: smtp.example.org:587");
    core->SwitchLanguage(true);
    EXPECT_EQ(SettledStatusLine(), "Imposé : smtp.example.org:587");
    core->CancelOptions();  // the switch was not given to OK
    EXPECT_EQ(SettledStatusLine(), "Fixed: smtp.example.org:587");

    // Back to automatic on a new network: a connection's discovery finds the exchanger, and
    // the line says it without waiting for the menu.
    core->ShowOptions();
    window.fields.automatic = true;
    window.fields.fixed = false;
    core->AcceptOptions();
    mxFound = true;
    const TSocketHandle client = test::RawConnect(core->ListeningPort());
    EXPECT_TRUE(test::WaitFor([&] { return SettledStatusLine() == "Automatic: 192.0.2.1"; }))
        << tray.statusLine;
    SocketClose(client);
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
