// The Windows program itself under wine: one instance, a second start that brings up the first
// one's window, Quit and the end of the Windows session saving the settings, and a start
// without a display that still relays. Each run uses a copy of the program in a folder of its
// own, so that its settings file lies there.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_ids.h"
#include "free_port.h"
#include "tray_window.h"

namespace courlane {
namespace {

namespace fs = std::filesystem;

// Waits up to twenty seconds for done.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        Sleep(10);
    }
    return false;
}

// Whether something accepts a connection on the loopback port.
bool Accepts(int port) {
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    const bool connected =
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    closesocket(client);
    return connected;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One copy of the program in a fresh folder, with a settings file that makes it listen on a
// free loopback port in fixed mode (no DNS).
class Program : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }

    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("courlane-program-" + std::to_string(GetCurrentProcessId()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        exe_ = dir_ / "courlane.exe";
        fs::copy_file(COURLANE_EXE, exe_);
        port_ = FreePort();
        std::ofstream(settings(), std::ios::binary)
            << "Courlane.Language=US\r\nServer.DirectTunnellingMode=FALSE\r\n"
               "Server.ModeTunnelling=TRUE\r\nServer.TX.Addr=127.0.0.1\r\nServer.TX.Port=9\r\n"
               "Server.Listen.Addr=127.0.0.1\r\nServer.Listen.Port="
            << port_ << "\r\n";
    }

    void TearDown() override {
        for (PROCESS_INFORMATION& process : started_) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path settings() const { return dir_ / "courlane.cfg"; }

    // Starts the program on the test's desktop.
    PROCESS_INFORMATION Start() {
        wchar_t desktop[256] = {};
        GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desktop,
                                  sizeof desktop, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.lpDesktop = desktop;
        std::wstring command = L"\"" + exe_.wstring() + L"\"";
        PROCESS_INFORMATION process{};
        EXPECT_TRUE(CreateProcessW(exe_.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, dir_.c_str(), &startup, &process));
        started_.push_back(process);
        return process;
    }

    // The tray window of the process, once it has one.
    static HWND TrayWindowOf(const PROCESS_INFORMATION& process) {
        HWND found = nullptr;
        WaitFor([&] {
            HWND window = FindWindowW(TTrayWindow::ClassName(), nullptr);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            found = owner == process.dwProcessId ? window : nullptr;
            return found != nullptr;
        });
        return found;
    }

    // A visible top-level window of the process other than its tray window, if any.
    static HWND VisibleWindowOf(const PROCESS_INFORMATION& process) {
        struct Search {
            DWORD id;
            HWND found;
        } search{process.dwProcessId, nullptr};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == s.id && IsWindowVisible(window)) {
                    s.found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    static DWORD ExitCode(const PROCESS_INFORMATION& process) {
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    fs::path dir_;
    fs::path exe_;
    int port_ = 0;
    std::vector<PROCESS_INFORMATION> started_;
};

TEST_F(Program, StartsHiddenInTheTrayAndQuitSavesTheSettings) {
    const PROCESS_INFORMATION first = Start();
    HWND tray = TrayWindowOf(first);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Accepts(port_); }));
    EXPECT_EQ(VisibleWindowOf(first), nullptr);  // only the icon shows

    fs::remove(settings());  // Quit writes it again
    PostMessageW(tray, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(first), 0u);
    const std::string saved = ReadFile(settings());
    EXPECT_NE(saved.find("Server.Listen.Port=" + std::to_string(port_) + "\r\n"), std::string::npos)
        << saved;
}

TEST_F(Program, SecondStartEndsAndBringsUpTheFirstOnesWindow) {
    const PROCESS_INFORMATION first = Start();
    ASSERT_NE(TrayWindowOf(first), nullptr);
    const PROCESS_INFORMATION second = Start();
    EXPECT_EQ(ExitCode(second), 0u);
    EXPECT_TRUE(WaitFor([&] { return VisibleWindowOf(first) != nullptr; }));
    EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// A second start while the first one is still starting: its request is not lost, the first
// one shows its window once its start-up is over.
TEST_F(Program, SecondStartWhileTheFirstStartsBringsUpItsWindow) {
    const PROCESS_INFORMATION first = Start();
    ASSERT_TRUE(WaitFor([&] {  // the first one owns the mutex
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"VdCourlane");
        if (mutex == nullptr)
            return false;
        const DWORD wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
            ReleaseMutex(mutex);  // not yet: the first one takes it right after
        CloseHandle(mutex);
        return wait == WAIT_TIMEOUT;
    }));
    const PROCESS_INFORMATION second = Start();
    EXPECT_EQ(ExitCode(second), 0u);
    EXPECT_TRUE(WaitFor([&] { return VisibleWindowOf(first) != nullptr; }));
    EXPECT_TRUE(WaitFor([&] { return Accepts(port_); }));
    EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(Program, EndOfTheWindowsSessionSavesTheSettingsBeforeTheProcessEnds) {
    const PROCESS_INFORMATION first = Start();
    HWND tray = TrayWindowOf(first);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Accepts(port_); }));
    fs::remove(settings());
    EXPECT_TRUE(SendMessageW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
    SendMessageW(tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    // Windows ends the process once the message has been answered: the file is there already,
    // and the relay has stopped.
    EXPECT_TRUE(fs::exists(settings()));
    EXPECT_FALSE(Accepts(port_));
    TerminateProcess(first.hProcess, 0);
}

// The visible top-level windows of the process, of the given window class.
int VisibleWindowCount(const PROCESS_INFORMATION& process, const wchar_t* className) {
    struct Count {
        DWORD id;
        const wchar_t* className;
        int windows;
    } count{process.dwProcessId, className, 0};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& c = *reinterpret_cast<Count*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == c.id && IsWindowVisible(window) && wcscmp(name, c.className) == 0)
                ++c.windows;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.windows;
}

// The end of the Windows session while a box waits for the user: the start-up's error box
// (the port is taken), or the information window OK opens (the fixed mode without a
// server). The settings are saved all the same before the process is ended.
TEST_F(Program, EndOfTheSessionUnderABoxSavesTheSettings) {
    for (const bool startUpBox : {true, false}) {
        SCOPED_TRACE(startUpBox ? "start-up box" : "information window");
        SOCKET blocker = INVALID_SOCKET;
        if (startUpBox) {
            blocker = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<u_short>(port_));
            ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            listen(blocker, 1);
        } else {
            std::ofstream(settings(), std::ios::binary)
                << "Courlane.Language=US\r\nServer.DirectTunnellingMode=FALSE\r\n"
                   "Server.ModeTunnelling=TRUE\r\nServer.TX.Addr=\r\n"
                   "Server.Listen.Addr=127.0.0.1\r\nServer.Listen.Port="
                << port_ << "\r\n";
        }
        const PROCESS_INFORMATION first = Start();
        HWND tray = TrayWindowOf(first);
        ASSERT_NE(tray, nullptr);
        if (startUpBox) {  // the standard box, once start-up (the splash) is over
            ASSERT_TRUE(WaitFor([&] { return VisibleWindowCount(first, L"#32770") == 1; }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return Accepts(port_); }));
            PostMessageW(tray, TTrayWindow::ShowRequestMessage(), 0, 0);
            HWND options = nullptr;
            ASSERT_TRUE(WaitFor([&] { return (options = VisibleWindowOf(first)) != nullptr; }));
            PostMessageW(options, WM_COMMAND, MAKEWPARAM(IDC_btnValideParam, BN_CLICKED), 0);
            ASSERT_TRUE(
                WaitFor([&] { return VisibleWindowCount(first, L"CourlaneInformation") == 1; }));
        }
        fs::remove(settings());
        DWORD_PTR answer = 0;
        EXPECT_NE(
            SendMessageTimeoutW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, 0, 5000, &answer),
            0);
        EXPECT_TRUE(answer);
        EXPECT_NE(
            SendMessageTimeoutW(tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, 0, 5000, &answer), 0);
        EXPECT_TRUE(fs::exists(settings()));
        TerminateProcess(first.hProcess, 0);
        WaitForSingleObject(first.hProcess, 10000);
        if (blocker != INVALID_SOCKET)
            closesocket(blocker);
    }
}

// An upstream on a loopback port that takes every connection and holds it open.
class HoldingUpstream {
public:
    HoldingUpstream() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, SOMAXCONN);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        taker_ = std::thread([this] {
            while (!stop_) {
                fd_set ready;
                FD_ZERO(&ready);
                FD_SET(listener_, &ready);
                timeval step{0, 100000};
                if (select(0, &ready, nullptr, nullptr, &step) != 1)
                    continue;
                const SOCKET taken = accept(listener_, nullptr, nullptr);
                if (taken == INVALID_SOCKET)
                    continue;
                std::lock_guard<std::mutex> guard(lock_);
                held_.push_back(taken);
            }
        });
    }
    ~HoldingUpstream() {
        stop_ = true;
        taker_.join();
        closesocket(listener_);
        for (SOCKET s : held_)
            closesocket(s);
    }
    int Port() const { return port_; }
    size_t Taken() {
        std::lock_guard<std::mutex> guard(lock_);
        return held_.size();
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<SOCKET> held_;
    std::thread taker_;
};

// Quit, then start again at once, while the first copy still ends its open relays: the
// second copy ends up serving, every time.
TEST_F(Program, AStartWhileTheFirstQuitsEndsUpListening) {
    HoldingUpstream upstream;
    std::ofstream(settings(), std::ios::binary)
        << "Courlane.Language=US\r\nServer.DirectTunnellingMode=FALSE\r\n"
           "Server.ModeTunnelling=TRUE\r\nServer.TX.Addr=127.0.0.1\r\nServer.TX.Port="
        << upstream.Port() << "\r\nServer.Listen.Addr=127.0.0.1\r\nServer.Listen.Port=" << port_
        << "\r\n";
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        const PROCESS_INFORMATION first = Start();
        HWND tray = TrayWindowOf(first);
        ASSERT_NE(tray, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Accepts(port_); }));
        const size_t before = upstream.Taken();
        std::vector<SOCKET> clients;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port_));
        for (int i = 0; i < 300; ++i) {
            clients.push_back(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
            ASSERT_EQ(
                connect(clients.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        ASSERT_TRUE(WaitFor([&] { return upstream.Taken() >= before + 300; }));

        PostMessageW(tray, WM_CLOSE, 0, 0);
        const PROCESS_INFORMATION second = Start();
        EXPECT_EQ(ExitCode(first), 0u);
        for (SOCKET c : clients)
            closesocket(c);
        EXPECT_TRUE(WaitFor([&] { return Accepts(port_); }));
        ASSERT_EQ(WaitForSingleObject(second.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        HWND secondTray = TrayWindowOf(second);
        ASSERT_NE(secondTray, nullptr);
        PostMessageW(secondTray, WM_CLOSE, 0, 0);
        ASSERT_EQ(ExitCode(second), 0u);
    }
}

// Run without a display (see CMakeLists.txt): no window and no icon can be made, and the
// program relays all the same; a quit message to its thread ends it as Quit does.
TEST_F(Program, HeadlessRelaysWithoutAnyWindowAndEndsSavingTheSettings) {
    const PROCESS_INFORMATION first = Start();
    ASSERT_TRUE(WaitFor([&] { return Accepts(port_); }));
    EXPECT_EQ(FindWindowW(TTrayWindow::ClassName(), nullptr), nullptr);
    EXPECT_EQ(VisibleWindowOf(first), nullptr);

    const PROCESS_INFORMATION second = Start();  // one instance, display or not
    EXPECT_EQ(ExitCode(second), 0u);

    fs::remove(settings());
    PostThreadMessageW(first.dwThreadId, WM_QUIT, 0, 0);
    EXPECT_EQ(ExitCode(first), 0u);
    EXPECT_TRUE(fs::exists(settings()));
    EXPECT_FALSE(Accepts(port_));
}

}  // namespace
}  // namespace courlane
