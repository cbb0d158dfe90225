// The Win32 front end's pieces that need no window, and the program's parts where no window can
// be made: this test runs without a display.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "band_menu.h"
#include "info_window.h"
#include "message_box.h"
#include "resource_ids.h"
#include "tray_icon.h"
#include "tray_window.h"
#include "wide_text.h"

namespace courlane {
namespace {

const std::string kEuro = "\xe2\x82\xac";      // U+20AC: one UTF-16 unit
const std::string kMail = "\xf0\x9f\x93\xa7";  // U+1F4E7: a surrogate pair
const std::string kEacute = "\xc3\xa9";        // U+00E9

TEST(WideText, ConvertsBothWays) {
    const std::string text = "R" + kEacute + "seau " + kEuro + " " + kMail;
    const std::wstring wide = Widen(text);
    EXPECT_EQ(wide, L"R\u00e9seau \u20ac \U0001F4E7");
    EXPECT_EQ(Narrow(wide), text);
    EXPECT_EQ(Widen(""), L"");
    // Bytes that are not UTF-8 (a Latin-1 name) are replaced, never dropped with what follows.
    EXPECT_EQ(Widen("caf\xe9 ok"), L"caf\ufffd ok");
}

// The notification area's hint holds 127 UTF-16 units and its nul.
TEST(TrayHint, IsCutAt127UnitsNeverInsideACharacter) {
    struct Case {
        std::string hint;
        std::wstring shown;
    };
    const std::wstring a126(126, L'a');
    const std::wstring a127(127, L'a');
    const std::vector<Case> cases = {
        {"3 connections", L"3 connections"},
        {"a|b", L"a|b"},  // the core gives the short hint alone (IconHint)
        {std::string(127, 'a'), a127},
        {std::string(300, 'a'), a127},
        // A pair that would straddle the cut is left out whole.
        {std::string(126, 'a') + kMail + "b", a126},
        {std::string(125, 'a') + kMail + "b", std::wstring(125, L'a') + L"\U0001F4E7"},
        // Characters of one unit and of several bytes count once.
        {std::string(126, 'a') + kEuro + kEuro, a126 + L"\u20ac"},
    };
    for (const Case& c : cases) {
        TTrayIcon icon(nullptr, 1, WM_APP, nullptr, nullptr);
        icon.SetHint(c.hint);
        EXPECT_EQ(icon.Tip(), c.shown) << c.hint;
        EXPECT_LE(icon.Tip().size(), 127u);
    }
}

TEST(TrayHint, FieldCopyEndsWithNulInAnySize) {
    wchar_t field[4];
    CopyToField("abcdef", field);
    EXPECT_STREQ(field, L"abc");
    CopyToField("a" + kMail, field);
    EXPECT_STREQ(field, L"a\U0001F4E7");
    CopyToField("ab" + kMail, field);
    EXPECT_STREQ(field, L"ab");
}

TEST(BandMenu, ItemsInOrderWithTheStatusLineFirstAndNeverEnabled) {
    TBandMenu menu;
    HMENU handle = menu.Handle();
    const std::vector<UINT> ids = {menuStatus,      0, menuOption,
                                   menuAbout,       0, menuSiteAuteur,
                                   MenuEmailAuteur, 0, menuQuitterCourlane};
    ASSERT_EQ(GetMenuItemCount(handle), static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;
        ASSERT_TRUE(GetMenuItemInfoW(handle, static_cast<UINT>(i), TRUE, &info));
        EXPECT_TRUE(info.fType & MFT_OWNERDRAW) << i;
        EXPECT_EQ((info.fType & MFT_SEPARATOR) != 0, ids[i] == 0) << i;
        if (ids[i] != 0) {
            EXPECT_EQ(info.wID, ids[i]) << i;
        }
        EXPECT_EQ((info.fState & MFS_DISABLED) != 0, ids[i] == menuStatus) << i;
        EXPECT_FALSE(info.fState & MFS_DEFAULT) << i;  // a double click runs no item
    }
}

// The core gives the line one line and cut to the menu (tests/appcore/test_view_texts.cpp); the
// menu holds it as it stands.
TEST(BandMenu, StatusLineIsHeldAsItStands) {
    TBandMenu menu;
    menu.SetStatusLine("Fixed: smtp.example.org:25 via R&D " + kMail);
    EXPECT_EQ(menu.Caption(menuStatus), L"Fixed: smtp.example.org:25 via R&D \U0001F4E7");
    menu.SetStatusLine(std::string(79, 'x') + "\xE2\x80\xA6");
    EXPECT_EQ(menu.Caption(menuStatus), std::wstring(79, L'x') + L"\u2026");
}

// The whole menu drawn item by item into a bitmap, as the menu's window would be.
class BandPainting : public testing::Test {
protected:
    void SetUp() override {
        menu_.SetStatusLine("Automatic: mx.example.org");
        menu_.SetCaption(menuOption, "Options");
        menu_.SetCaption(menuAbout, "About");
        menu_.SetCaption(menuSiteAuteur, "Web site");
        menu_.SetCaption(MenuEmailAuteur, "Write to us");
        menu_.SetCaption(menuQuitterCourlane, "Quit");
        const int count = GetMenuItemCount(menu_.Handle());
        for (int i = 0; i < count; ++i) {
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_DATA | MIIM_ID;
            GetMenuItemInfoW(menu_.Handle(), static_cast<UINT>(i), TRUE, &info);
            MEASUREITEMSTRUCT measure{};
            measure.CtlType = ODT_MENU;
            measure.itemID = info.wID;
            measure.itemData = info.dwItemData;
            ASSERT_TRUE(menu_.MeasureItem(measure));
            ASSERT_GT(measure.itemHeight, 0u);
            items_.push_back(
                {info.wID, info.dwItemData, height_, static_cast<int>(measure.itemHeight)});
            height_ += static_cast<int>(measure.itemHeight);
            width_ = std::max(width_, static_cast<int>(measure.itemWidth));
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_),
                                   nullptr, 0);
        ASSERT_NE(bitmap_, nullptr);
        old_ = SelectObject(dc_, bitmap_);
        // Outside the items: a colour the painting never uses.
        for (int i = 0; i < width_ * height_; ++i)
            bits_[i] = 0x00ff00;
        for (const Item& item : items_) {
            DRAWITEMSTRUCT draw{};
            draw.CtlType = ODT_MENU;
            draw.itemID = item.id;
            draw.itemData = item.data;
            draw.itemAction = ODA_DRAWENTIRE;
            draw.itemState = item.id == menuStatus ? ODS_GRAYED : 0;
            draw.hwndItem = reinterpret_cast<HWND>(menu_.Handle());
            draw.hDC = dc_;
            draw.rcItem = RECT{0, item.top, width_, item.top + item.height};
            ASSERT_TRUE(menu_.DrawItem(draw));
        }
        GdiFlush();
    }
    void TearDown() override {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    // The pixel as red, green, blue.
    COLORREF Pixel(int x, int y) const {
        const uint32_t p = bits_[y * width_ + x];
        return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    }
    static bool White(COLORREF c) {
        return GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) > 200;
    }

    struct Item {
        UINT id;
        ULONG_PTR data;
        int top;
        int height;
    };
    TBandMenu menu_;
    std::vector<Item> items_;
    int width_ = 0;
    int height_ = 0;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* bits_ = nullptr;
};

TEST_F(BandPainting, OneGradientRunsDownTheWholeMenuAcrossItems) {
    const COLORREF top = Pixel(1, 0);
    const COLORREF bottom = Pixel(1, height_ - 1);
    EXPECT_EQ(top, RGB(0, 0, 255));
    EXPECT_EQ(bottom, RGB(0, 0, 32));
    // Blue only falls from top to bottom, also across the items' boundaries.
    int last = 256;
    for (int y = 0; y < height_; ++y) {
        const COLORREF c = Pixel(1, y);
        EXPECT_EQ(GetRValue(c), 0) << y;
        EXPECT_LE(GetBValue(c), last) << y;
        last = GetBValue(c);
    }
    // Every item and separator paints its slice: no pixel of the band is left unpainted.
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < TBandMenu::BandWidth; ++x)
            ASSERT_NE(Pixel(x, y), RGB(0, 255, 0)) << x << "," << y;
}

TEST_F(BandPainting, TheNameRunsUpTheBandAndStaysInIt) {
    int whiteInBand = 0;
    int lowestWhite = -1;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < TBandMenu::BandWidth - 3; ++x) {
            if (White(Pixel(x, y))) {
                ++whiteInBand;
                lowestWhite = std::max(lowestWhite, y);
            }
        }
    }
    EXPECT_GT(whiteInBand, 50);  // the letters of " Courlane"
    // It starts near the band's foot (5 pixels up, after a space) and reads upwards.
    EXPECT_GT(lowestWhite, height_ - 30);
    EXPECT_LT(lowestWhite, height_ - 5);
    // Nothing of the band spills right of it: the column past it is the items' own colour.
    for (int y = 0; y < height_; ++y) {
        const COLORREF c = Pixel(TBandMenu::BandWidth, y);
        EXPECT_FALSE(GetRValue(c) == 0 && GetGValue(c) == 0 && GetBValue(c) > 30) << y;
    }
}

TEST_F(BandPainting, CaptionsAreDrawnRightOfTheBand) {
    const COLORREF menuColour = GetSysColor(COLOR_MENU);
    for (const Item& item : items_) {
        if (item.id == 0)
            continue;
        int text = 0;
        for (int y = item.top; y < item.top + item.height; ++y)
            for (int x = TBandMenu::BandWidth; x < width_; ++x)
                text += Pixel(x, y) != menuColour;
        EXPECT_GT(text, 10) << item.id;
    }
}

TEST(BandMenu, AnswersOnlyForItsOwnItems) {
    TBandMenu menu;
    MEASUREITEMSTRUCT control{};
    control.CtlType = ODT_BUTTON;
    EXPECT_FALSE(menu.MeasureItem(control));
    MEASUREITEMSTRUCT otherMenu{};
    otherMenu.CtlType = ODT_MENU;
    otherMenu.itemData = 7;
    EXPECT_FALSE(menu.MeasureItem(otherMenu));
}

// The program's version as Explorer and the about page read it: the project's, from the
// resource that the build makes.
TEST(Resources, VersionIconsAndManifest) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));

    auto text = [&](const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(data.data(), query.c_str(), &value, &length) || length == 0)
            return std::string();
        return Narrow(static_cast<const wchar_t*>(value));
    };
    EXPECT_EQ(text(L"FileVersion"), COURLANE_TEST_SHOWN_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), COURLANE_TEST_SHOWN_VERSION);
    EXPECT_EQ(text(L"ProductName"), "Courlane");

    void* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &fixed, &length));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    const std::string numbers = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(info->dwFileVersionLS));
    EXPECT_EQ(numbers, COURLANE_TEST_VERSION_DOTS);
    EXPECT_EQ(info->dwProductVersionMS, info->dwFileVersionMS);
    EXPECT_EQ(info->dwProductVersionLS, info->dwFileVersionLS);

    HMODULE self = GetModuleHandleW(nullptr);
    for (int id : {IDI_COURLANE, IDI_NOT_LISTENING}) {
        for (int pixels : {16, 32, 256}) {
            HICON icon = static_cast<HICON>(
                LoadImageW(self, MAKEINTRESOURCEW(id), IMAGE_ICON, pixels, pixels, 0));
            EXPECT_NE(icon, nullptr) << id << " at " << pixels;
            DestroyIcon(icon);
        }
    }
    HRSRC manifest = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const std::string xml(static_cast<const char*>(LockResource(LoadResource(self, manifest))),
                          SizeofResource(self, manifest));
    EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(xml.find("PerMonitorV2"), std::string::npos);
}

// Without a display nothing can be shown, and the program still runs: calls from other threads
// reach the user-interface thread, and the boxes let the flow go on.
TEST(Headless, NoWindowYetOtherThreadsStillReachTheUserInterfaceThread) {
    std::atomic<int> passes{0};
    TTrayHandlers handlers;
    handlers.uiPass = [&] { ++passes; };
    TTrayWindow window(handlers, LoadIconW(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_EQ(window.Handle(), nullptr);
    EXPECT_EQ(window.Icon(), nullptr);

    std::thread other([&] { window.RequestPass(); });
    other.join();
    MSG message;
    const DWORD end = GetTickCount() + 10000;
    while (passes == 0 && GetTickCount() < end) {
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!window.HandleThreadMessage(message))
                DispatchMessageW(&message);
        } else {
            Sleep(10);
        }
    }
    EXPECT_EQ(passes, 1);
}

TEST(Headless, InformationWindowAndBoxesReturnAtOnce) {
    TForm1 form;
    EXPECT_EQ(form.Handle(), nullptr);
    const DWORD start = GetTickCount();
    testing::internal::CaptureStderr();
    form.ShowInfo("The autostart value could not be written.");
    ShowMessage(nullptr, "The listen address changes at the next start.");
    ShowErrorBox(nullptr, "Could not bind socket. Address and port are already in use.");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_FALSE(form.Showing());
    // Each text reaches standard error, where whoever started the program reads it.
    EXPECT_EQ(written,
              "The autostart value could not be written.\n"
              "The listen address changes at the next start.\n"
              "Could not bind socket. Address and port are already in use.\n");
}

}  // namespace
}  // namespace courlane
