// The Win32 side of the application core's views: the tray view over the real menu and icon
// state, and the user-interface thread's passes and timers. Without a display, as the program
// runs where no window can be made.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tray_view.h"
#include "tray_window.h"
#include "ui_texts.h"
#include "ui_thread.h"
#include "wide_text.h"

namespace courlane {
namespace {

using namespace std::chrono_literals;

// The menu's captions as the core gives them when the menu opens, in both languages.
TEST(TrayView, MenuSpeaksTheCurrentLanguage) {
    TTrayWindow window({}, nullptr, nullptr);
    TWin32TrayView view(window);
    TUiTexts texts;
    const std::pair<UINT, const char*> items[] = {
        {menuOption, "MenuOption"},
        {menuAbout, "MenuAbout"},
        {menuSiteAuteur, "MenuSiteAuteur"},
        {MenuEmailAuteur, "MenuEmailAuteur"},
        {menuQuitterCourlane, "MenuQuitterCourlane"},
    };
    std::vector<std::wstring> shown[2];  // English, then French
    for (const char* language : {"US", "FR"}) {
        texts.SetCurrentLanguage(language);
        auto text = [&](const char* key) { return texts.GetLangText(key); };
        view.SetMenuTexts({text("MenuOption"), text("MenuAbout"), text("MenuSiteAuteur"),
                           text("MenuEmailAuteur"), text("MenuQuitterCourlane")});
        for (size_t i = 0; i < std::size(items); ++i) {
            const std::wstring caption = window.Menu().Caption(items[i].first);
            const std::string expected = texts.GetLangText(items[i].second);
            EXPECT_EQ(caption, Widen(expected)) << language << " " << items[i].second;
            EXPECT_NE(expected.front(), '?') << language << " " << items[i].second;
            shown[std::string(language) == "FR"].push_back(caption);
        }
    }
    EXPECT_NE(shown[0], shown[1]);  // the French menu is not the English one (some words agree)
    // The status line, never a caption of the table, keeps its own text.
    view.SetStatusLine("Fixed: smtp.example.org:587");
    EXPECT_EQ(window.Menu().Caption(menuStatus), L"Fixed: smtp.example.org:587");
}

TEST(TrayView, WithoutANotificationAreaEveryCallIsHarmless) {
    TTrayWindow window({}, nullptr, nullptr);
    ASSERT_EQ(window.Icon(), nullptr);
    TWin32TrayView view(window);
    view.SetHint("3 connections");
    view.SetListening(false);
    view.ShowNotice("Connection refused", "No server is set.");
}

// A pass asked for by other threads and by timers runs the handler on the loop's thread.
class UiThread : public testing::Test {
protected:
    UiThread() : window_(Handlers(), nullptr, nullptr), ui_(window_) {}

    TTrayHandlers Handlers() {
        TTrayHandlers handlers;
        handlers.uiPass = [this] {
            EXPECT_EQ(GetCurrentThreadId(), uiThread_);
            if (onPass_)
                onPass_();
        };
        return handlers;
    }

    DWORD uiThread_ = GetCurrentThreadId();
    std::function<void()> onPass_;
    TTrayWindow window_;
    TWin32UiThread ui_;
};

TEST_F(UiThread, PassesFromOtherThreadsRunOnTheLoopWhichEndLoopEnds) {
    EXPECT_TRUE(ui_.Headless());
    std::atomic<int> passes{0};
    onPass_ = [&] {
        if (++passes == 3)
            ui_.EndLoop();
    };
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) {
            ui_.RequestPass();
            Sleep(20);  // each its own pass
        }
    });
    EXPECT_EQ(ui_.Run(), 0);
    other.join();
    EXPECT_EQ(passes, 3);
}

TEST_F(UiThread, TheIdleTimerTicksUntilDestroyedAndALaterPassRunsFromTheLoop) {
    int passes = 0;
    int ticks = 0;
    std::unique_ptr<TUiTimer> timer = ui_.CreateTimer(10, [&] {
        if (++ticks == 5) {
            timer.reset();  // stops it from its own tick
            ui_.RequestPass(30ms);
        }
    });
    onPass_ = [&] {
        ++passes;
        ui_.EndLoop();
    };
    // Should the pass never come, the loop still ends.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread watchdog([this, done] {
        if (WaitForSingleObject(done, 10000) == WAIT_TIMEOUT)
            PostThreadMessageW(uiThread_, WM_QUIT, 1, 0);
    });
    EXPECT_EQ(ui_.Run(), 0);
    SetEvent(done);
    watchdog.join();
    CloseHandle(done);
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(passes, 1);
}

TEST_F(UiThread, ServeEventsRunsWaitingPassesWithoutTheLoop) {
    int passes = 0;
    onPass_ = [&] { ++passes; };
    std::thread other([this] { ui_.RequestPass(); });
    other.join();
    ui_.ServeEvents();
    EXPECT_EQ(passes, 1);
    // A quit met meanwhile stays for the loop, which then ends at once.
    PostQuitMessage(7);
    ui_.ServeEvents();
    EXPECT_EQ(ui_.Run(), 7);
}

}  // namespace
}  // namespace courlane
