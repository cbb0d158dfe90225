// The tray icon, its menu, the information window and the message boxes as real windows under
// wine, driven by their handles and IDs from a second thread while the first one waits in them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "band_menu.h"
#include "info_window.h"
#include "message_box.h"
#include "resource_ids.h"
#include "tray_icon.h"
#include "tray_window.h"

namespace courlane {
namespace {

// Waits up to ten seconds for found to give a window.
HWND WaitForWindow(const std::function<HWND()>& found) {
    for (int i = 0; i < 1000; ++i) {
        if (HWND window = found())
            return window;
        Sleep(10);
    }
    return nullptr;
}

// Serves the calling thread's messages until done or ten seconds have passed.
void ServeUntil(const std::function<bool()>& done) {
    const DWORD end = GetTickCount() + 10000;
    MSG message;
    while (!done() && GetTickCount() < end) {
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else {
            Sleep(5);
        }
    }
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// A thread that works on the test's desktop (the main thread's).
std::thread OnDesktop(std::function<void()> work) {
    HDESK desktop = GetThreadDesktop(GetCurrentThreadId());
    return std::thread([desktop, work = std::move(work)] {
        SetThreadDesktop(desktop);
        work();
    });
}

HICON ProgramIcon(int id) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                         IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), 0));
}

TEST(TrayIcon, IsAddedChangedAndRemoved) {
    HICON icon = ProgramIcon(IDI_COURLANE);
    HICON notListening = ProgramIcon(IDI_NOT_LISTENING);
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(notListening, nullptr);
    TTrayWindow window({}, icon, notListening);
    ASSERT_NE(window.Handle(), nullptr);
    TTrayIcon& tray = *window.Icon();

    EXPECT_FALSE(tray.SetHint("before"));  // not in the area yet: kept for the adding
    ASSERT_TRUE(tray.Add());
    EXPECT_TRUE(tray.Added());
    EXPECT_EQ(tray.Tip(), L"before");
    EXPECT_TRUE(tray.SetHint("2 connections"));
    EXPECT_TRUE(tray.SetListening(false));
    EXPECT_FALSE(tray.Listening());
    EXPECT_TRUE(tray.ShowNotice("Connection refused", "No server is set for this network."));
    EXPECT_TRUE(tray.SetListening(true));

    // The shell started again: the icon comes back with its state.
    SendMessageW(window.Handle(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray.Added());
    EXPECT_TRUE(tray.SetHint("1 connection"));

    EXPECT_TRUE(tray.Remove());
    EXPECT_FALSE(tray.Added());
    EXPECT_FALSE(tray.Remove());
    EXPECT_FALSE(tray.SetHint("after"));
    DestroyIcon(icon);
    DestroyIcon(notListening);
}

TEST(TrayIcon, ABalloonBodyShowsWholeWithinItsField) {
    struct Case {
        const char* what;
        std::string text;
        size_t units;  // the field, its nul included
        std::wstring shown;
    };
    const std::string full(255, 'x');                 // what the core's rule lets through
    const std::string accents = "\xc3\xa9t\xc3\xa9";  // two bytes, one unit each
    const std::string clef = "\xf0\x9d\x84\x9e";      // one character, two units
    const Case cases[] = {
        {"every line keeps room at its end", "Refused.\nCheck the server.", 256,
         L"Refused.  \nCheck the server.  "},
        {"CR LF and CR ends stay", "a\r\nb\rc", 256, L"a  \r\nb  \rc  "},
        {"units, not bytes, count", accents, 6, L"\u00e9t\u00e9  "},
        {"no room for the spaces: the text alone, whole", full, 256, std::wstring(255, L'x')},
        {"a text longer than the field is cut, last guard", full + "y", 256,
         std::wstring(255, L'x')},
        {"never half of a pair", "ab" + clef, 4, L"ab"},
        {"nothing stays nothing", "", 256, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BalloonBody(c.text, c.units), c.shown) << c.what;
}

TEST(TrayWindow, ClicksOnTheIconOpenTheMenuAndRunTheChosenItem) {
    int popups = 0;
    int options = 0;
    int quits = 0;
    TTrayHandlers handlers;
    TTrayWindow* self = nullptr;
    handlers.TrayMenuPopup = [&] {
        ++popups;
        self->Menu().SetStatusLine("Automatic: mx.example.org");
        self->Menu().SetCaption(menuOption, "Options");
        self->Menu().SetCaption(menuAbout, "About");
        self->Menu().SetCaption(menuQuitterCourlane, "Quit");
    };
    handlers.menuOptionClick = [&] { ++options; };
    handlers.Quit = [&] { ++quits; };
    TTrayWindow window(handlers, LoadIconW(nullptr, IDI_APPLICATION), nullptr);
    self = &window;
    ASSERT_NE(window.Handle(), nullptr);

    // Both buttons open the menu; the helper finds it open, checks the band's top, and picks
    // Options with the keyboard (the status line, first, is disabled but may be highlighted).
    for (LPARAM button : {WM_RBUTTONUP, WM_LBUTTONUP}) {
        std::atomic<bool> opened{false};
        std::atomic<COLORREF> bandTop{CLR_INVALID};
        std::thread helper = OnDesktop([&] {
            HWND popup = WaitForWindow([] {
                HWND menu = FindWindowW(L"#32768", nullptr);
                return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
            });
            if (popup == nullptr)
                return;
            opened = true;
            Sleep(200);  // painted
            HDC dc = GetDC(popup);
            RECT client{};
            GetClientRect(popup, &client);
            bandTop = GetPixel(dc, 4, client.top + 6);
            ReleaseDC(popup, dc);
            PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
            PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
            PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
        });
        SendMessageW(window.Handle(), TTrayWindow::TrayCallbackMessage, TTrayWindow::IconId,
                     button);
        helper.join();
        EXPECT_TRUE(opened) << button;
        const COLORREF top = bandTop;
        EXPECT_EQ(GetRValue(top), 0) << std::hex << top;
        EXPECT_GT(GetBValue(top), 200) << std::hex << top;
    }
    EXPECT_EQ(popups, 2);
    EXPECT_EQ(options, 2);
    EXPECT_EQ(quits, 0);

    // Items by their IDs; the status line runs nothing.
    window.RunItem(menuQuitterCourlane);
    window.RunItem(menuStatus);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(options, 2);
}

TEST(TrayWindow, SecondStartBalloonClickAndEndOfSessionReachTheirHandlers) {
    int shows = 0;
    int noticeClicks = 0;
    int ends = 0;
    int passes = 0;
    TTrayHandlers handlers;
    handlers.showRequested = [&] { ++shows; };
    handlers.noticeClicked = [&] { ++noticeClicks; };
    handlers.endSession = [&] { ++ends; };
    handlers.uiPass = [&] { ++passes; };
    TTrayWindow window(handlers, LoadIconW(nullptr, IDI_APPLICATION), nullptr);
    ASSERT_NE(window.Handle(), nullptr);

    // A second start finds the window by its class and posts to it.
    HWND found = FindWindowW(TTrayWindow::ClassName(), nullptr);
    EXPECT_EQ(found, window.Handle());
    PostMessageW(found, TTrayWindow::ShowRequestMessage(), 0, 0);
    std::thread other([&] { window.RequestPass(); });
    other.join();
    ServeUntil([&] { return shows == 1 && passes == 1; });
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(passes, 1);

    SendMessageW(window.Handle(), TTrayWindow::TrayCallbackMessage, TTrayWindow::IconId,
                 NIN_BALLOONUSERCLICK);
    EXPECT_EQ(noticeClicks, 1);

    EXPECT_TRUE(SendMessageW(window.Handle(), WM_QUERYENDSESSION, 0, 0));
    SendMessageW(window.Handle(), WM_ENDSESSION, FALSE, 0);  // cancelled: nothing ends
    EXPECT_EQ(ends, 0);
    SendMessageW(window.Handle(), WM_ENDSESSION, TRUE, 0);
    SendMessageW(window.Handle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(ends, 1);
}

TEST(InformationWindow, ShowsTheTextAndReturnsOnlyAfterOk) {
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    TForm1 form(owner);
    HWND window = form.Handle();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowText(window), L"Information");
    EXPECT_FALSE(IsWindowVisible(window));

    std::atomic<bool> checked{false};
    std::wstring shown;
    std::wstring afterTyping;
    bool ownerEnabled = true;
    bool openAfterClose = false;
    bool shortHasScrollBar = true;
    std::thread helper = OnDesktop([&] {
        if (WaitForWindow([&] { return IsWindowVisible(window) ? window : nullptr; }) == nullptr)
            return;
        HWND memo = GetDlgItem(window, MemoMess);
        shown = WindowText(memo);
        SendMessageW(memo, WM_CHAR, L'x', 0);  // typing changes nothing
        afterTyping = WindowText(memo);
        ownerEnabled = IsWindowEnabled(owner) != FALSE;
        shortHasScrollBar = (GetWindowLongW(memo, GWL_STYLE) & WS_VSCROLL) != 0;
        SendMessageW(window, WM_CLOSE, 0, 0);  // only OK closes it
        Sleep(100);
        openAfterClose = form.Showing() && IsWindowVisible(window);
        checked = true;
        SendMessageW(GetDlgItem(window, btnOK), BM_CLICK, 0, 0);
    });
    form.ShowInfo("The port is taken.\nChoose another one.");
    helper.join();
    ASSERT_TRUE(checked);
    EXPECT_EQ(shown, L"The port is taken.\r\nChoose another one.");
    EXPECT_EQ(afterTyping, shown);
    EXPECT_EQ(SendMessageW(GetDlgItem(window, MemoMess), EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_FALSE(ownerEnabled);  // modal: the owner takes no input meanwhile
    EXPECT_TRUE(openAfterClose);
    EXPECT_FALSE(form.Showing());
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(shortHasScrollBar);      // no scroll bar for a text that fits
    EXPECT_EQ(GetActiveWindow(), owner);  // the window it spoke over is active again

    // A text taller than the box gets its scroll bar.
    bool longHasScrollBar = false;
    std::thread second = OnDesktop([&] {
        if (WaitForWindow([&] { return IsWindowVisible(window) ? window : nullptr; }) == nullptr)
            return;
        longHasScrollBar =
            (GetWindowLongW(GetDlgItem(window, MemoMess), GWL_STYLE) & WS_VSCROLL) != 0;
        SendMessageW(GetDlgItem(window, btnOK), BM_CLICK, 0, 0);
    });
    std::string tall;
    for (int i = 0; i < 30; ++i)
        tall += "Line " + std::to_string(i) + "\n";
    form.ShowInfo(tall);
    second.join();
    EXPECT_TRUE(longHasScrollBar);
    DestroyWindow(owner);
}

TEST(MessageBoxes, CarryTheApplicationTitleAndTheText) {
    std::wstring title;
    std::wstring text;
    std::thread helper = OnDesktop([&] {
        HWND box = WaitForWindow([] { return FindWindowW(L"#32770", L"Courlane"); });
        if (box == nullptr)
            return;
        title = WindowText(box);
        text = WindowText(GetDlgItem(box, 0xffff));  // the box's message
        SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    });
    ShowErrorBox(nullptr, "Could not bind socket. Address and port are already in use.");
    helper.join();
    EXPECT_EQ(title, L"Courlane");
    EXPECT_EQ(text, L"Could not bind socket. Address and port are already in use.");
}

}  // namespace
}  // namespace courlane
