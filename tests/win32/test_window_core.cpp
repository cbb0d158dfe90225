// The Win32 options window with the application core behind it: the user's clicks and edits,
// by control identifier, reach the settings file; refusals keep the window open; Cancel and
// the language switch act on the real controls.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application_core.h"
#include "control_ids.h"
#include "dialog_util.h"
#include "dialup_service.h"
#include "free_port.h"
#include "mx_discovery.h"
#include "tray_view.h"
#include "tray_window.h"
#include "ui_texts.h"
#include "wide_text.h"
#include "win32_main_window.h"

namespace courlane {
namespace {

namespace fs = std::filesystem;

// The real window, with the modal boxes recorded instead of waiting for a click.
class TRecordingWindow : public TWin32MainWindow {
public:
    void ShowMessageBox(const std::string& text) override { boxes.push_back(text); }
    void ShowErrorBox(const std::string& text) override { boxes.push_back(text); }
    void ShowInfo(const std::string& text) override { infos.push_back(text); }
    std::vector<std::string> boxes;
    std::vector<std::string> infos;
};

// Passes asked for run when the test pumps.
class TTestUi : public TUiThread {
public:
    void RequestPass(std::chrono::milliseconds) override { ++passes; }
    void ServeEvents() override {}
    void EndLoop() override {}
    bool Headless() override { return false; }
    std::unique_ptr<TUiTimer> CreateTimer(int, std::function<void()>) override { return {}; }
    int passes = 0;
};

// A phone book of one entry; no connection is up.
class TOneEntryPhoneBook : public TDialUpService {
public:
    bool ActiveConnections(std::vector<std::string>&) override { return false; }
    bool PhoneBookEntries(std::vector<std::string>& names) override {
        names = {"Home box"};
        return true;
    }
};

class WindowWithCore : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("courlane_window_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_);
        std::ofstream(root_ / "hosts", std::ios::binary) << "127.0.0.1\tlocalhost\r\n";
        std::ofstream(CfgPath(), std::ios::binary) << settings_;

        TAppCoreParams params;
        params.dialUp = std::make_unique<TOneEntryPhoneBook>();
        params.hostsPath = (root_ / "hosts").string();
        params.settingsDir = [this] { return root_.string() + "\\"; };
        params.executablePath = "C:\\Courlane\\courlane.exe";
        params.mxDiscovery = [] {  // no network: discovery finds no address to use
            return TMxDiscovery{
                [] { return std::vector<std::string>{"127.0.0.1"}; },
                [](const std::string&, TSocketHandle) { return std::string(); },
                [](const std::string&, TSocketHandle) { return std::vector<std::string>(); }};
        };
        core_ = std::make_unique<TApplicationCore>(std::move(params),
                                                   TViews{tray_, window_, window_, window_, ui_});
        TApplicationCore& app = *core_;
        window_.SetEvents({[&app] { app.AcceptOptions(); }, [&app] { app.CancelOptions(); },
                           [&app](bool french) { app.SwitchLanguage(french); },
                           [&app] { app.AutomaticModeChanged(); }, [&app] { app.OptionsShown(); }});
        core_->Start();
        ASSERT_NE(window_.Handle(), nullptr);
        ASSERT_FALSE(window_.Visible());
        core_->ShowOptions();
        ASSERT_TRUE(window_.Visible());
    }
    void TearDown() override {
        window_.SetEvents({});
        core_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path CfgPath() const { return root_ / "courlane.cfg"; }
    // The value of key in the settings file as saved, or "(absent)".
    std::string Saved(const std::string& key) {
        std::ifstream in(CfgPath(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const std::string start = key + "=";
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            const std::string line = text.substr(at, end - at);
            if (line.rfind(start, 0) == 0)
                return line.substr(start.size());
            if (end == std::string::npos)
                break;
            at = end + 2;
        }
        return "(absent)";
    }
    HWND Find(int id) { return FindControl(window_.Handle(), id); }
    void Click(int id) { SendMessageW(Find(id), BM_CLICK, 0, 0); }
    void Type(int id, const std::string& text) { SetControlText(Find(id), text); }
    std::string Text(int id) { return ControlText(Find(id)); }
    std::string TableText(const char* language, const std::string& key) {
        texts_.SetCurrentLanguage(language);
        return texts_.GetLangText(key);
    }

    // A free port, a stored fixed server, English.
    std::string settings_ =
        "Courlane.Language=US\r\nServer.Listen.Port=0\r\n"
        "Server.TX.Addr=smtp.stored.example\r\nServer.TX.Port=25\r\n";
    fs::path root_;
    TRecordingWindow window_;
    TTrayWindow trayWindow_{TTrayHandlers{}, nullptr, nullptr};  // its icon is not shown
    TWin32TrayView tray_{trayWindow_};
    TTestUi ui_;
    TUiTexts texts_;
    std::unique_ptr<TApplicationCore> core_;
};

TEST_F(WindowWithCore, FixedServerAndModeAreSavedByOk) {
    // A first start is in automatic mode: both manual groups are greyed out.
    EXPECT_TRUE(IsChecked(Find(IDC_AutomaticTunnellingMode)));
    EXPECT_FALSE(IsWindowEnabled(Find(IDC_ServerIP)));
    EXPECT_FALSE(IsWindowEnabled(Find(IDC_RasGrid)));
    Click(IDC_AutomaticTunnellingMode);
    EXPECT_TRUE(IsWindowEnabled(Find(IDC_ServerIP)));
    EXPECT_TRUE(IsWindowEnabled(Find(IDC_RasGrid)));
    EXPECT_TRUE(IsWindowEnabled(Find(IDC_ForcerSMTPCheckBox)));

    Type(IDC_ServerIP, "  smtp.example.org ");
    Type(IDC_ServerPort, "587");
    Click(IDC_ForcerSMTPCheckBox);
    Click(IDC_btnValideParam);
    EXPECT_FALSE(window_.Visible());
    EXPECT_TRUE(window_.infos.empty());
    EXPECT_EQ(Saved("Server.DirectTunnellingMode"), "FALSE");
    EXPECT_EQ(Saved("Server.ModeTunnelling"), "TRUE");
    EXPECT_EQ(Saved("Server.TX.Addr"), "smtp.example.org");  // trimmed
    EXPECT_EQ(Saved("Server.TX.Port"), "587");
}

TEST_F(WindowWithCore, RefusedFixedPortKeepsTheWindowAndCancelRestoresTheStoredValues) {
    Click(IDC_AutomaticTunnellingMode);
    Click(IDC_ForcerSMTPCheckBox);
    const struct {
        const char* port;
        const char* key;
    } cases[] = {{"0", "FixedPortError"},
                 {"25x", "FixedPortError"},
                 {"-25", "FixedPortError"},
                 {"70000", "FixedPortError"},
                 {"", "ERREUR506"}};
    for (const auto& c : cases) {
        window_.infos.clear();
        Type(IDC_ServerPort, c.port);
        Click(IDC_btnValideParam);
        ASSERT_EQ(window_.infos.size(), 1u) << c.port;
        EXPECT_EQ(window_.infos[0], TableText("US", c.key)) << c.port;
        EXPECT_TRUE(window_.Visible()) << c.port;  // the edits stay to be corrected
        EXPECT_EQ(GetFocus(), Find(IDC_ServerPort)) << c.port;
    }
    EXPECT_EQ(Saved("Server.ModeTunnelling"), "FALSE");  // nothing stored was saved

    // The relay's own endpoint as the fixed server: every mail would loop.
    window_.infos.clear();
    const std::string port = std::to_string(core_->ListeningPort());
    Type(IDC_ListenPort, port);
    Type(IDC_ServerIP, "127.0.0.1");
    Type(IDC_ServerPort, port);
    Click(IDC_btnValideParam);
    ASSERT_EQ(window_.infos.size(), 1u);
    EXPECT_EQ(window_.infos[0].rfind("Fixed SMTP server: 127.0.0.1:" + port + " is Courlane's", 0),
              0u)
        << window_.infos[0];
    EXPECT_EQ(GetFocus(), Find(IDC_ServerIP));

    Type(IDC_ServerIP, "edited.example");
    Click(IDC_btnCancel);
    EXPECT_FALSE(window_.Visible());
    core_->ShowOptions();
    EXPECT_EQ(Text(IDC_ServerIP), "smtp.stored.example");
    EXPECT_EQ(Text(IDC_ServerPort), "25");
    EXPECT_FALSE(IsChecked(Find(IDC_ForcerSMTPCheckBox)));
    EXPECT_TRUE(IsChecked(Find(IDC_AutomaticTunnellingMode)));  // the stored mode again
    EXPECT_FALSE(IsWindowEnabled(Find(IDC_ServerIP)));

    // A port as the relay reads it passes.
    Click(IDC_AutomaticTunnellingMode);
    Click(IDC_ForcerSMTPCheckBox);
    Type(IDC_ServerPort, "$24b");
    Click(IDC_btnValideParam);
    EXPECT_FALSE(window_.Visible());
    EXPECT_EQ(Saved("Server.TX.Port"), "$24b");
}

TEST_F(WindowWithCore, ListenChangesAreCheckedAndTakeEffectAtOk) {
    for (const char* port : {"70000", "abc"}) {
        window_.infos.clear();
        Type(IDC_ListenPort, port);
        Click(IDC_btnValideParam);
        EXPECT_EQ(window_.infos, std::vector<std::string>{TableText("US", "ListenPortError")});
        EXPECT_TRUE(window_.Visible());
        EXPECT_EQ(GetFocus(), Find(IDC_ListenPort));
    }
    EXPECT_EQ(Saved("Server.Listen.Port"), "0");  // nothing saved
    window_.infos.clear();
    const int before = core_->ListeningPort();
    const std::string port = std::to_string(FreePort());
    Type(IDC_ListenPort, port);
    Click(IDC_btnValideParam);
    EXPECT_TRUE(window_.infos.empty());
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_FALSE(window_.Visible());
    EXPECT_EQ(std::to_string(core_->ListeningPort()), port);  // at once, no restart
    EXPECT_NE(core_->ListeningPort(), before);
    EXPECT_EQ(Saved("Server.Listen.Port"), port);
    core_->ShowOptions();
    Type(IDC_ListenIP, " 127.0.0.1 ");  // spaces around the same address change nothing
    Click(IDC_btnValideParam);
    EXPECT_TRUE(window_.infos.empty());
    EXPECT_EQ(std::to_string(core_->ListeningPort()), port);
}

TEST_F(WindowWithCore, ListenAddressAndGridPortRefusalsFocusTheirControl) {
    Type(IDC_ListenIP, "localhost");
    Click(IDC_btnValideParam);
    EXPECT_EQ(window_.infos, std::vector<std::string>{TableText("US", "ListenAddrError")});
    EXPECT_EQ(GetFocus(), Find(IDC_ListenIP));
    Type(IDC_ListenIP, "127.0.0.1");

    Click(IDC_AutomaticTunnellingMode);  // the grid can be edited
    window_.onglet1.Grid().BeginEdit(0, 2);
    HWND list = Find(IDC_RasGrid);
    SetControlText(FindControl(list, IDC_RasGridEditor), "65536");
    window_.infos.clear();
    Click(IDC_btnValideParam);
    ASSERT_EQ(window_.infos.size(), 1u);
    EXPECT_EQ(window_.infos[0].rfind("SMTP server per connection: the port of 'Home box' must", 0),
              0u)
        << window_.infos[0];
    EXPECT_TRUE(window_.Visible());
    EXPECT_EQ(GetFocus(), list);
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), 0);
    EXPECT_EQ(Saved("RAS.Provider.Home box.Port"), "25");  // nothing saved
}

TEST_F(WindowWithCore, ABindThatFailsAtOkSaysWhyAndTheOldPortListensOn) {
    const int before = core_->ListeningPort();
    int port = 0;
    const SOCKET taken = LoopbackListener(port);
    ASSERT_NE(taken, INVALID_SOCKET);
    const std::string takenPort = std::to_string(port);
    Type(IDC_ListenPort, takenPort);
    Click(IDC_btnValideParam);
    closesocket(taken);
    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_EQ(window_.boxes[0].rfind("Courlane cannot listen on 127.0.0.1:" + takenPort, 0), 0u)
        << window_.boxes[0];
    EXPECT_NE(window_.boxes[0].find(
                  "Courlane goes on listening on 127.0.0.1:" + std::to_string(before) + "."),
              std::string::npos)
        << window_.boxes[0];
    EXPECT_EQ(core_->ListeningPort(), before);
    EXPECT_EQ(Saved("Server.Listen.Port"), "0");  // the endpoint in use stays the stored one
    core_->ShowOptions();
    EXPECT_EQ(Text(IDC_ListenPort), "0");
}

// A socket closed when it goes.
struct TSocket {
    SOCKET handle = INVALID_SOCKET;
    ~TSocket() {
        if (handle != INVALID_SOCKET)
            closesocket(handle);
    }
};

// The bytes that reach socket within a bound, read until count have come.
std::string ReceiveSoon(SOCKET socket, size_t count) {
    const DWORD bound = 5000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound),
               sizeof bound);
    std::string bytes;
    char buffer[256];
    while (bytes.size() < count) {
        const int got = recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

// The window over a relay whose listen port another program holds at start, in fixed mode
// towards a test upstream.
class WindowOverATakenPort : public WindowWithCore {
protected:
    void SetUp() override {
        taken_.handle = LoopbackListener(takenPort_);
        upstream_.handle = LoopbackListener(upstreamPort_);
        ASSERT_NE(taken_.handle, INVALID_SOCKET);
        ASSERT_NE(upstream_.handle, INVALID_SOCKET);
        settings_ = "Courlane.Language=US\r\nServer.Listen.Port=" + std::to_string(takenPort_) +
                    "\r\nServer.DirectTunnellingMode=FALSE\r\nServer.ModeTunnelling=TRUE\r\n"
                    "Server.TX.Addr=127.0.0.1\r\nServer.TX.Port=" +
                    std::to_string(upstreamPort_) + "\r\n";
        WindowWithCore::SetUp();
    }
    // Whether the icon's hint comes to the text of key within a bound.
    bool HintSoon(const std::string& key) {
        const std::wstring hint = Widen(TableText("US", key));
        for (int i = 0; i < 500 && trayWindow_.Icon()->Tip() != hint; ++i) {
            Sleep(10);
            core_->TakeHandover();
        }
        return trayWindow_.Icon()->Tip() == hint;
    }

    TSocket taken_, upstream_;
    int takenPort_ = 0, upstreamPort_ = 0;
};

// The advice of the port-taken box, followed as written: a new port under Local relay and OK;
// mail then goes through, and the icon says so, with no restart.
TEST_F(WindowOverATakenPort, ItsAdviceFollowedMailGoesThroughTheNewPortWithNoRestart) {
    core_->TakeHandover();
    const std::string takenAt = "127.0.0.1:" + std::to_string(takenPort_);
    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_EQ(window_.boxes[0], "Courlane cannot listen on " + takenAt + ": " +
                                    TableText("US", "ListenInUse") + ".\n\n" +
                                    TableText("US", "ListenInUseHelp") + "\n\n" +
                                    TableText("US", "ListenHowTo"));
    ASSERT_NE(trayWindow_.Icon(), nullptr);
    EXPECT_FALSE(trayWindow_.Icon()->Listening());
    EXPECT_EQ(Narrow(trayWindow_.Icon()->Tip()), "Courlane: not listening on " + takenAt + " (" +
                                                     TableText("US", "ListenInUse") + ")");

    const int port = FreePort();
    Type(IDC_ListenPort, std::to_string(port));
    Click(IDC_btnValideParam);
    EXPECT_TRUE(window_.infos.empty());
    EXPECT_EQ(window_.boxes.size(), 1u);
    EXPECT_FALSE(window_.Visible());
    EXPECT_EQ(core_->ListeningPort(), port);
    EXPECT_EQ(Saved("Server.Listen.Port"), std::to_string(port));
    EXPECT_TRUE(HintSoon("TrayHint1")) << Narrow(trayWindow_.Icon()->Tip());
    EXPECT_TRUE(trayWindow_.Icon()->Listening());

    // A short exchange, with bytes a text filter would change, both ways through the relay.
    TSocket client{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    ASSERT_EQ(connect(client.handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fd_set pending;
    FD_ZERO(&pending);
    FD_SET(upstream_.handle, &pending);
    timeval bound{5, 0};
    ASSERT_EQ(select(0, &pending, nullptr, nullptr, &bound), 1);
    TSocket server{accept(upstream_.handle, nullptr, nullptr)};
    ASSERT_NE(server.handle, INVALID_SOCKET);
    const std::string greeting("220 upstream ready\r\n\0\xff", 22);
    const std::string command("EHLO client\r\nDATA \x80\0\n\r\n", 23);
    send(server.handle, greeting.data(), static_cast<int>(greeting.size()), 0);
    EXPECT_EQ(ReceiveSoon(client.handle, greeting.size()), greeting);
    send(client.handle, command.data(), static_cast<int>(command.size()), 0);
    EXPECT_EQ(ReceiveSoon(server.handle, command.size()), command);
    EXPECT_TRUE(HintSoon("TrayHintOne")) << Narrow(trayWindow_.Icon()->Tip());

    closesocket(std::exchange(client.handle, INVALID_SOCKET));
    closesocket(std::exchange(server.handle, INVALID_SOCKET));
    EXPECT_TRUE(HintSoon("TrayHint1")) << Narrow(trayWindow_.Icon()->Tip());
    EXPECT_TRUE(trayWindow_.Icon()->Listening());
}

TEST_F(WindowWithCore, LanguageSwitchChangesTheCaptionsAndCancelUndoesIt) {
    EXPECT_EQ(Text(IDC_btnCancel), TableText("US", "btnCancel"));
    Click(IDC_rbFrench);
    for (const auto& [id, key] :
         {std::pair{IDC_btnCancel, "btnCancel"}, std::pair{IDC_GroupBox3, "GroupBox3"},
          std::pair{IDC_AutomaticTunnellingMode, "AutomaticTunnellingMode"},
          std::pair{IDC_lblLanguage, "lblLanguage"}})
        EXPECT_EQ(Text(id), TableText("FR", key)) << key;
    EXPECT_EQ(core_->CurrentLanguage(), "FR");

    Click(IDC_btnCancel);  // the switch was not saved: Cancel reads the file again
    EXPECT_EQ(core_->CurrentLanguage(), "US");
    EXPECT_EQ(Text(IDC_btnCancel), TableText("US", "btnCancel"));
    EXPECT_TRUE(IsChecked(Find(IDC_rbEnglish)));
    EXPECT_FALSE(IsChecked(Find(IDC_rbFrench)));

    core_->ShowOptions();
    Click(IDC_rbFrench);
    Click(IDC_btnValideParam);
    EXPECT_EQ(Saved("Courlane.Language"), "FR");
}

TEST_F(WindowWithCore, AnEditedGridCellIsSavedUnderItsEntry) {
    Click(IDC_AutomaticTunnellingMode);
    HWND list = Find(IDC_RasGrid);
    ASSERT_EQ(ListView_GetItemCount(list), 1);
    RECT cell{};
    ListView_GetSubItemRect(list, 0, 1, LVIR_LABEL, &cell);
    const LPARAM at = MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    HWND editor = FindControl(list, IDC_RasGridEditor);
    ASSERT_NE(editor, nullptr);
    SetControlText(editor, "smtp.home.example");
    SendMessageW(editor, WM_KEYDOWN, VK_RETURN, 0);
    window_.onglet1.Grid().BeginEdit(0, 2);
    SetControlText(FindControl(list, IDC_RasGridEditor), " 2525");  // left open: kept by OK
    Click(IDC_btnValideParam);
    EXPECT_FALSE(window_.Visible());
    EXPECT_EQ(Saved("RAS.Provider.Home box.SMTP"), "smtp.home.example");
    EXPECT_EQ(Saved("RAS.Provider.Home box.Port"), " 2525");  // as it stands in the cell
}

// The tray takes what the core shapes: the icon's hint is the short part, the menu's status line
// is cut to the menu's width, never inside a character.
TEST_F(WindowWithCore, TheTrayShowsTheShortHintAndTheStatusLineAsTheCoreCutsThem) {
    const std::string mail = "\xF0\x9F\x93\xA7";  // two UTF-16 units
    // "Not listening on 127.0.0.1:0 (" is 30 units: the pair would straddle unit 79.
    const std::string reason = "short|" + std::string(42, 'r') + mail + "tail";
    core_->ShowListenState(false, reason);
    const std::string label = Text(IDC_LabelCnx);  // the whole hint
    EXPECT_NE(label.find(reason), std::string::npos) << label;
    ASSERT_NE(trayWindow_.Icon(), nullptr);
    EXPECT_EQ(trayWindow_.Icon()->Tip(), Widen(label.substr(0, label.find('|'))));
    const std::wstring line = trayWindow_.Menu().Caption(menuStatus);
    EXPECT_EQ(line.rfind(L"Not listening on 127.0.0.1:0 (short|rr", 0), 0u) << Narrow(line);
    EXPECT_EQ(line.size(), 79u);  // 78 units and the ellipsis: the pair is left out whole
    EXPECT_EQ(line.back(), L'\u2026');
    core_->ShowListenState(true);
}

}  // namespace
}  // namespace courlane
