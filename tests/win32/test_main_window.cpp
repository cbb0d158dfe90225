// The Win32 options window driven as a user would, by control identifiers and messages.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "control_ids.h"
#include "dialog_util.h"
#include "view_texts.h"
#include "wide_text.h"
#include "win32_main_window.h"

namespace courlane {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        // The handlers go in the order OK, Cancel, language switch, mode click and page shown.
        // Each one only counts or records, so a test can check which event fired and how often. A
        // French pick appends true to languages_.
        window_.SetEvents({[this] { ++oks_; }, [this] { ++cancels_; },
                           [this](bool french) { languages_.push_back(french); },
                           [this] { ++modeClicks_; }, [this] { ++shows_; }});
    }

    // Used as the key-to-text function for ApplyLanguage. A caption of "<GroupBox3>" proves the
    // control took the text of key GroupBox3 and not a neighbour's.
    static std::string KeyText(const std::string& key) { return "<" + key + ">"; }
    HWND Find(int id) { return FindControl(window_.Handle(), id); }
    std::string Text(int id) { return ControlText(Find(id)); }
    // BM_CLICK runs the button's own click handling. The window therefore gets the notification a
    // mouse click would send, and check boxes and radio buttons change state as they would for a
    // user.
    void Click(int id) { SendMessageW(Find(id), BM_CLICK, 0, 0); }
    // Reads the caption of tab index into a 64-character buffer, so a caption of 64 characters or
    // more comes back cut. A failed read leaves the zeroed buffer and yields an empty string.
    std::string TabCaption(int index) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        TabCtrl_GetItem(Find(IDC_Onglets), index, &item);
        return Narrow(text);
    }
    // Reads a column header of the connections list view, with the same 64-character buffer and
    // the same empty result on failure.
    std::string GridHeader(int column) {
        wchar_t text[64] = {};
        LVCOLUMNW header{};
        header.mask = LVCF_TEXT;
        header.pszText = text;
        header.cchTextMax = 64;
        ListView_GetColumn(Find(IDC_RasGrid), column, &header);
        return Narrow(text);
    }
    // Drains the queue without waiting and offers each message to PreTranslateMessage first, as
    // the application's loop would. Messages the window takes are not dispatched. Tests call this
    // after an action so that posted work, such as showing or scrolling, has run before they
    // check.
    void Pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!window_.PreTranslateMessage(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    // A key pressed while the control has the focus, through the window's keyboard handling.
    void PressKey(int id, WPARAM key) {
        // Focus is set first, so the window's keyboard handling sees the same focus a real
        // keypress would have. A lParam of 1 is a repeat count of one.
        SetFocus(Find(id));
        MSG message{};
        message.hwnd = Find(id);
        message.message = WM_KEYDOWN;
        message.wParam = key;
        message.lParam = 1;
        // As in Pump, a key the window takes for itself never reaches the control.
        if (!window_.PreTranslateMessage(message))
            DispatchMessageW(&message);
    }

    // Whether the control shows whole in the options page's scroll box.
    bool inView(int id) {
        // The box's client rectangle is the visible part. After the control's screen rectangle is
        // mapped into box coordinates, a control scrolled above the view has a negative top and
        // one below it has a bottom past client.bottom. Only the vertical extent is checked.
        HWND box = Find(IDC_ScrollBox1);
        RECT shown{}, client{};
        GetClientRect(box, &client);
        GetWindowRect(Find(id), &shown);
        // Two POINTs are mapped because a RECT is its two corners, converted in place.
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&shown), 2);
        return shown.top >= 0 && shown.bottom <= client.bottom;
    }

    int oks_ = 0, cancels_ = 0, modeClicks_ = 0, shows_ = 0;
    std::vector<bool> languages_;  // French or not, for each switch asked for
    // Constructed with the fixture. The first test finds every control with no further call and
    // sees the window still hidden.
    TWin32MainWindow window_;
};

TEST_F(MainWindowTest, EveryControlIsFoundByItsIdentifier) {
    for (int id : {IDC_Onglets,
                   IDC_LabelAddr,
                   IDC_LabelCnx,
                   IDC_btnValideParam,
                   IDC_btnCancel,
                   IDC_ScrollBox1,
                   IDC_AutomaticTunnellingMode,
                   IDC_GroupBox3,
                   IDC_Image4,
                   IDC_LabelSMTP,
                   IDC_ServerIP,
                   IDC_LabelPortSMTP,
                   IDC_ServerPort,
                   IDC_ForcerSMTPCheckBox,
                   IDC_GroupBox2,
                   IDC_Image3,
                   IDC_RasGrid,
                   IDC_labelport,
                   IDC_GroupBox4,
                   IDC_Image6,
                   IDC_ListenIP,
                   IDC_ListenPort,
                   IDC_LabelInfoModeServeur,
                   IDC_lblParamReboot,
                   IDC_GroupBox5,
                   IDC_lblStartUP,
                   IDC_CheckBoxRun,
                   IDC_lblLanguage,
                   IDC_rbFrench,
                   IDC_rbEnglish,
                   IDC_Image1,
                   IDC_LabelInfoVersion,
                   IDC_LabelInfoVersionComplement})
        EXPECT_NE(Find(id), nullptr) << id;
    EXPECT_FALSE(window_.Visible());  // hidden until a page is asked for
    EXPECT_EQ(Text(IDC_btnValideParam), "OK");
    EXPECT_TRUE(IsChecked(Find(IDC_rbEnglish)));
    EXPECT_FALSE(IsChecked(Find(IDC_rbFrench)));
}

TEST_F(MainWindowTest, EachCaptionTakesTheTextOfItsKey) {
    // The date argument holds bytes outside ASCII. The test expects them back from the label byte
    // for byte.
    window_.ApplyLanguage(WindowTexts(KeyText, "Version :9.8.7-test",
                                      "16 d\xc3\xa9"
                                      "cembre 2026, 22:38"));
    // Some identifiers take a key named differently from the control. IDC_labelport reads
    // DefaultPort, IDC_lblParamReboot reads LabelInfoParamReboot, IDC_lblStartUP reads ParamStr2
    // and IDC_CheckBoxRun reads ParamStr3.
    const std::pair<int, const char*> captions[] = {
        {IDC_AutomaticTunnellingMode, "AutomaticTunnellingMode"},
        {IDC_GroupBox3, "GroupBox3"},
        {IDC_LabelSMTP, "LabelSMTP"},
        {IDC_LabelPortSMTP, "LabelPortSMTP"},
        {IDC_ForcerSMTPCheckBox, "ForcerSMTPCheckBox"},
        {IDC_GroupBox2, "GroupBox2"},
        {IDC_labelport, "DefaultPort"},
        {IDC_GroupBox4, "GroupBox4"},
        {IDC_LabelInfoModeServeur, "LabelInfoModeServeur"},
        {IDC_lblParamReboot, "LabelInfoParamReboot"},
        {IDC_GroupBox5, "GroupBox5"},
        {IDC_lblStartUP, "ParamStr2"},
        {IDC_CheckBoxRun, "ParamStr3"},
        {IDC_lblLanguage, "lblLanguage"},
        {IDC_rbFrench, "rbFrench"},
        {IDC_rbEnglish, "rbEnglish"},
        {IDC_btnCancel, "btnCancel"},
    };
    for (const auto& [id, key] : captions)
        EXPECT_EQ(Text(id), std::string("<") + key + ">") << key;

    // ASSERT stops the test here, because reading captions of tabs that do not exist would only
    // produce confusing failures.
    ASSERT_EQ(TabCtrl_GetItemCount(Find(IDC_Onglets)), 2);
    EXPECT_EQ(TabCaption(0), "<Onglet1>");
    EXPECT_EQ(TabCaption(1), "<Onglet2>");
    // Column c takes the key Tab(c+1)Header, so column 0 shows "<Tab1Header>" and column 2 shows
    // "<Tab3Header>". Each column must also have a width above zero once the texts are set.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(GridHeader(c), "<Tab" + std::to_string(c + 1) + "Header>");
        EXPECT_GT(ListView_GetColumnWidth(Find(IDC_RasGrid), c), 0);
    }
    // The version label and the program's date as the core gives them.
    EXPECT_EQ(Text(IDC_LabelInfoVersion), "Version :9.8.7-test");
    EXPECT_EQ(Text(IDC_LabelInfoVersionComplement),
              "16 d\xc3\xa9"
              "cembre 2026, 22:38");
}

TEST_F(MainWindowTest, AServerNameOf32CharactersShowsWhole) {
    window_.ApplyLanguage(WindowTexts(KeyText, "Version :9.8.7-test"));
    // Selects the control's own font into the device context before measuring, since a DC from
    // GetDC starts with the default font. The old object is put back before the DC is released.
    auto textWidth = [](HWND control, const std::wstring& text) {
        HDC dc = GetDC(control);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        return static_cast<int>(size.cx);
    };
    // Thirty-two wide letters stand for the longest server name the fields must show without
    // clipping.
    const std::wstring name(32, L'o');
    for (int id : {IDC_ServerIP, IDC_ListenIP}) {
        RECT client{};
        GetClientRect(Find(id), &client);
        // A client rectangle always starts at zero, so client.right is the usable width in pixels.
        EXPECT_GE(client.right, textWidth(Find(id), name)) << id;
    }
    HWND grid = Find(IDC_RasGrid);
    // Column 1 must hold the 32-character name, and column 2 the widest five-digit port text.
    EXPECT_GE(ListView_GetColumnWidth(grid, 1), textWidth(grid, name));
    EXPECT_GE(ListView_GetColumnWidth(grid, 2), textWidth(grid, L"65535"));
}

TEST_F(MainWindowTest, FieldsGoInAndComeBackAsTheyStand) {
    TOptionsFields fields;
    fields.automatic = false;
    fields.fixed = true;
    fields.listenIP = " 127.0.0.2 ";
    fields.listenPort = "2525";
    fields.serverIP = "smtp.example.org";
    // A padded address and a negative port go in unchecked. The view does no validation of its
    // own, and each value must come back exactly as given.
    fields.serverPort = "-25";
    window_.SetOptionsFields(fields);
    EXPECT_EQ(Text(IDC_ListenIP), " 127.0.0.2 ");  // not trimmed on the way in
    EXPECT_TRUE(IsChecked(Find(IDC_ForcerSMTPCheckBox)));

    SetControlText(Find(IDC_ServerIP), "mail.example.net");
    // The box was checked by SetOptionsFields, so this click unchecks it and read.fixed comes back
    // false.
    Click(IDC_ForcerSMTPCheckBox);
    const TOptionsFields read = window_.OptionsFields();
    EXPECT_FALSE(read.automatic);
    EXPECT_FALSE(read.fixed);
    EXPECT_EQ(read.listenIP, " 127.0.0.2 ");
    EXPECT_EQ(read.listenPort, "2525");
    EXPECT_EQ(read.serverIP, "mail.example.net");
    EXPECT_EQ(read.serverPort, "-25");
}

TEST_F(MainWindowTest, TheModeBoxAsksAndBothManualGroupsGreyAtOnce) {
    const int fixedGroup[] = {IDC_GroupBox3, IDC_ServerIP, IDC_ServerPort, IDC_ForcerSMTPCheckBox};
    const int providerGroup[] = {IDC_GroupBox2, IDC_RasGrid, IDC_labelport};
    const int others[] = {IDC_AutomaticTunnellingMode, IDC_ListenIP, IDC_ListenPort,
                          IDC_CheckBoxRun, IDC_rbFrench};
    auto expectEnabled = [&](bool enabled) {
        for (int id : fixedGroup)
            EXPECT_EQ(IsWindowEnabled(Find(id)) != FALSE, enabled) << id;
        for (int id : providerGroup)
            EXPECT_EQ(IsWindowEnabled(Find(id)) != FALSE, enabled) << id;
        for (int id : others)
            EXPECT_TRUE(IsWindowEnabled(Find(id))) << id;
    };
    // Both manual groups start enabled. The mode box click raises the mode event once and flips
    // the automatic field. EnableManualGroups then greys or restores the fixed-server group and
    // the provider group together, while the listed other controls stay enabled throughout.
    expectEnabled(true);
    Click(IDC_AutomaticTunnellingMode);
    EXPECT_EQ(modeClicks_, 1);
    EXPECT_TRUE(window_.OptionsFields().automatic);
    window_.EnableManualGroups(false);
    expectEnabled(false);
    window_.EnableManualGroups(true);
    expectEnabled(true);
}

TEST_F(MainWindowTest, OnlyAPickOfTheOtherLanguageRunsTheSwitch) {
    // A click on the radio that is already checked raises no switch.
    Click(IDC_rbEnglish);  // already selected
    EXPECT_TRUE(languages_.empty());
    Click(IDC_rbFrench);
    EXPECT_EQ(languages_, std::vector<bool>{true});
    EXPECT_FALSE(IsChecked(Find(IDC_rbEnglish)));
    // A second click on French, now the current choice, adds nothing.
    Click(IDC_rbFrench);
    EXPECT_EQ(languages_.size(), 1u);
    window_.SelectLanguage(false);  // the application's own choice runs nothing
    EXPECT_EQ(languages_.size(), 1u);
    EXPECT_TRUE(IsChecked(Find(IDC_rbEnglish)));
    EXPECT_FALSE(IsChecked(Find(IDC_rbFrench)));
    // After SelectLanguage(false), French and then English each differ from the current choice.
    // Each raises one switch, recorded as true and then false.
    Click(IDC_rbFrench);
    Click(IDC_rbEnglish);
    EXPECT_EQ(languages_, (std::vector<bool>{true, true, false}));
}

TEST_F(MainWindowTest, ButtonsEnterAndEscapeReachOkAndCancel) {
    // Showing the options page raises the shown event once. Pump lets the window actually appear
    // before Visible is checked.
    window_.ShowPage(TPage::Options);
    Pump();
    EXPECT_TRUE(window_.Visible());
    EXPECT_EQ(shows_, 1);
    Click(IDC_btnValideParam);
    EXPECT_EQ(oks_, 1);
    Click(IDC_btnCancel);
    EXPECT_EQ(cancels_, 1);

    // Enter in an edit reaches OK and Escape in another edit reaches Cancel. Both go through the
    // window's own key handling, and Pump runs whatever that handling posted.
    PressKey(IDC_ServerIP, VK_RETURN);
    Pump();
    EXPECT_EQ(oks_, 2);
    PressKey(IDC_ListenPort, VK_ESCAPE);
    Pump();
    EXPECT_EQ(cancels_, 2);
    PressKey(IDC_btnCancel, VK_RETURN);  // Enter on Cancel is Cancel
    Pump();
    EXPECT_EQ(cancels_, 3);
    EXPECT_EQ(oks_, 2);

    window_.HideWindow();
    EXPECT_FALSE(window_.Visible());
}

TEST_F(MainWindowTest, PagesSwitchAndTheWindowKeepsItsSmallestSize) {
    window_.ShowPage(TPage::About);
    EXPECT_EQ(window_.CurrentPage(), TPage::About);
    EXPECT_TRUE(IsWindowVisible(window_.OngletAbout.Handle()));
    EXPECT_FALSE(IsWindowVisible(window_.onglet1.Handle()));
    window_.ShowPage(TPage::Options);
    EXPECT_TRUE(IsWindowVisible(window_.onglet1.Handle()));
    EXPECT_FALSE(IsWindowVisible(window_.OngletAbout.Handle()));

    // A window shown for the first time has the default size.
    EXPECT_EQ(window_.WindowSize(), window_.DefaultWindowSize());
    const TWindowSize smallest = window_.SmallestWindowSize();
    window_.SetWindowSize({smallest.width + 120, smallest.height + 90});
    EXPECT_EQ(window_.WindowSize(), (TWindowSize{smallest.width + 120, smallest.height + 90}));
    // The buttons keep to the lower right corner of the larger window.
    RECT client{}, ok{};
    GetClientRect(window_.Handle(), &client);
    GetWindowRect(Find(IDC_btnValideParam), &ok);
    MapWindowPoints(nullptr, window_.Handle(), reinterpret_cast<POINT*>(&ok), 2);
    // After growing, the OK button must lie right of the client's middle and within 60 pixels of
    // its bottom.
    EXPECT_GT(ok.left, client.right / 2);
    EXPECT_GT(ok.top, client.bottom - 60);
    window_.SetWindowSize({10, 10});  // never below the smallest size
    EXPECT_EQ(window_.WindowSize(), smallest);
}

TEST_F(MainWindowTest, TabBringsAControlOutOfSightIntoTheScrollBox) {
    // At the smallest size the scroll box is shorter than the option groups, so the startup check
    // box starts below the visible part.
    window_.SetWindowSize(window_.SmallestWindowSize());
    window_.ShowPage(TPage::Options);
    window_.ScrollOptionsToTop();
    Pump();
    ASSERT_FALSE(inView(IDC_CheckBoxRun));  // the box is shorter than its groups
    // Tab from the listen port must move focus to the startup check box. The scroll box must also
    // scroll so that the focused control shows whole.
    PressKey(IDC_ListenPort, VK_TAB);
    Pump();
    EXPECT_EQ(GetFocus(), Find(IDC_CheckBoxRun));
    EXPECT_TRUE(inView(IDC_CheckBoxRun));
    window_.ScrollOptionsToTop();
    EXPECT_TRUE(inView(IDC_AutomaticTunnellingMode));
}

TEST_F(MainWindowTest, ItOpensShowingEveryGroupWithAFrameThatResizesAndCloses) {
    HWND window = window_.Handle();
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    // All three bits must be present: a caption, the system menu with its close box, and a sizing
    // border.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME),
              WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
    EXPECT_FALSE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);  // a full border

    // On this 1366 by 768 screen every group shows at the first size, under a taskbar.
    window_.ShowPage(TPage::Options);
    Pump();
    RECT frame{};
    GetWindowRect(window, &frame);
    // The outer frame, borders included, must leave 40 pixels of the 768-pixel height free.
    EXPECT_LE(frame.bottom - frame.top, 768 - 40);
    EXPECT_LE(frame.right - frame.left, 1366);
    for (int id : {IDC_AutomaticTunnellingMode, IDC_RasGrid, IDC_ListenPort, IDC_CheckBoxRun,
                   IDC_rbFrench, IDC_rbEnglish})
        EXPECT_TRUE(inView(id)) << id;

    // The close box is Cancel.
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(cancels_, 1);
    EXPECT_EQ(oks_, 0);
}

TEST_F(MainWindowTest, TheWheelScrollsThePageWhereverThePointerIsOnIt) {
    window_.SetWindowSize(window_.SmallestWindowSize());
    window_.ShowPage(TPage::Options);
    window_.ScrollOptionsToTop();
    Pump();
    // Screen top of the page's scrolled contents. Scrolling down moves the contents up, so a
    // smaller value means the page moved.
    auto contentsTop = [&] {
        RECT contents{};
        GetWindowRect(window_.onglet1.Contents(), &contents);
        return contents.top;
    };
    // A wheel turn down over id, which may have the focus or not.
    auto wheel = [&](int id, HWND focus) {
        RECT over{};
        GetWindowRect(Find(id), &over);
        SetFocus(focus);
        MSG message{};
        message.hwnd = focus;
        message.message = WM_MOUSEWHEEL;
        // The high word of wParam carries the wheel delta; minus WHEEL_DELTA is one notch down.
        // lParam carries the pointer's screen position at the centre of control id, while hwnd is
        // the focus window. The page must therefore act on where the pointer is, not on which
        // control has focus.
        message.wParam = MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA));
        message.lParam = MAKELPARAM((over.left + over.right) / 2, (over.top + over.bottom) / 2);
        // True when the window handled the wheel itself, in which case it is not dispatched.
        const bool taken = window_.PreTranslateMessage(message);
        if (!taken)
            DispatchMessageW(&message);
        return taken;
    };
    struct Case {
        const char* what;
        int over;
        int focus;
    };
    // In each case the page must scroll: a table with one row has nothing to scroll, and the focus
    // may sit in the edit under the pointer or in the table while the pointer is over a label.
    const Case cases[] = {
        {"over the connections table (one row: it cannot scroll)", IDC_RasGrid, IDC_ServerIP},
        {"over an edit that has the focus", IDC_ServerIP, IDC_ServerIP},
        {"over a label, the focus in the table", IDC_LabelSMTP, IDC_RasGrid},
    };
    for (const Case& c : cases) {
        window_.ScrollOptionsToTop();
        const LONG top = contentsTop();
        EXPECT_TRUE(wheel(c.over, Find(c.focus))) << c.what;
        EXPECT_LT(contentsTop(), top) << c.what;
    }
    // A table longer than its rows' room takes the wheel itself, until its last row shows.
    std::vector<TGridRow> rows;
    // Thirty rows exceed the table's visible room. The table scrolls its own rows, its top index
    // leaves 0, and the page stays where it was.
    for (int i = 0; i < 30; ++i)
        rows.push_back({"Network " + std::to_string(i), "smtp.example.org", "25", ""});
    window_.SetRasRows(rows);
    window_.ScrollOptionsToTop();
    const LONG before = contentsTop();
    EXPECT_TRUE(wheel(IDC_RasGrid, Find(IDC_ServerIP)));
    EXPECT_EQ(contentsTop(), before);
    EXPECT_GT(ListView_GetTopIndex(Find(IDC_RasGrid)), 0);
    // Once the last row shows, the table has nothing left to scroll, and the wheel goes to the
    // page again.
    ListView_EnsureVisible(Find(IDC_RasGrid), 29, FALSE);
    EXPECT_TRUE(wheel(IDC_RasGrid, Find(IDC_ServerIP)));
    EXPECT_LT(contentsTop(), before);

    // Outside the page the wheel is not the page's.
    window_.ScrollOptionsToTop();
    const LONG top = contentsTop();
    // Over the OK button, outside the page, the return value is not checked; only the page's
    // position must stay put.
    wheel(IDC_btnValideParam, Find(IDC_ServerIP));
    EXPECT_EQ(contentsTop(), top);
}

TEST_F(MainWindowTest, TheFixedPortTakesFiveCharactersAndTheListenPortMore) {
    // Seven characters are sent as WM_CHAR, so each edit applies its own length limit. The server
    // port keeps "12345", while the listen port keeps all seven.
    for (int id : {IDC_ServerPort, IDC_ListenPort}) {
        SetControlText(Find(id), "");
        for (char c : std::string("1234567"))
            SendMessageW(Find(id), WM_CHAR, static_cast<WPARAM>(c), 1);
    }
    EXPECT_EQ(Text(IDC_ServerPort), "12345");
    EXPECT_EQ(Text(IDC_ListenPort), "1234567");
}

// Run without a display (wine makes no window then): the view does nothing, and says so.
TEST(HeadlessWindow, EveryCallIsHarmlessWithoutAWindow) {
    // Skips when DISPLAY is set and not empty, because window creation would then succeed and the
    // handle would not be null.
    if (getenv("DISPLAY") != nullptr && *getenv("DISPLAY") != '\0')
        GTEST_SKIP() << "runs without a display";
    // With a null handle, every call below must return without effect. Readers return empty values
    // or defaults, as the checks on OptionsFields, RasRows, Visible, WindowSize and ModelessNotice
    // show.
    TWin32MainWindow window;
    ASSERT_EQ(window.Handle(), nullptr);
    window.ShowSplash();
    window.HideSplash();
    window.CloseSplash();
    window.ApplyLanguage(WindowTexts([](const std::string& key) { return key; }, "Version :"));
    window.SetOptionsFields({});
    EXPECT_EQ(window.OptionsFields().listenIP, "");
    window.EnableManualGroups(false);
    window.SetRasRows({{"Home box", "smtp.home.example", "25", "Home box"}});
    EXPECT_TRUE(window.RasRows().empty());
    window.SelectLanguage(true);
    window.SetUpstreamLabel("smtp.example.org");
    window.SetConnectionLabel("hint");
    window.ShowPage(TPage::About);
    EXPECT_FALSE(window.Visible());
    window.SetWindowSize({900, 700});
    EXPECT_EQ(window.WindowSize(), window.DefaultWindowSize());
    window.ShowModelessNotice("to standard error");
    EXPECT_EQ(window.ModelessNotice(), nullptr);
    window.HideWindow();
}

TEST_F(MainWindowTest, GridRowsLoadAndAnEditedCellIsKept) {
    TRasGrid& grid = window_.onglet1.Grid();
    ASSERT_EQ(grid.Rows().size(), 1u);  // one empty row as designed
    EXPECT_EQ(grid.Rows()[0].entry, "");
    grid.LoadRows({});  // no stored entry leaves the grid as it is
    EXPECT_EQ(grid.Rows().size(), 1u);

    // The second row's stored key differs from its entry name. Rows read back must keep that key
    // unchanged.
    grid.LoadRows(
        {{"Wanadoo", "smtp.wanadoo.fr", "25", "Wanadoo"}, {"home.net", "", "", "home%2Enet"}});
    window_.ShowPage(TPage::Options);
    Pump();
    HWND list = Find(IDC_RasGrid);
    RECT cell{};
    // Item 1, sub-item 1 is the second row's SMTP cell. The click and double click at its centre
    // open the cell editor.
    ListView_GetSubItemRect(list, 1, 1, LVIR_LABEL, &cell);
    const LPARAM at = MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    Pump();
    HWND editor = FindControl(list, IDC_RasGridEditor);
    ASSERT_NE(editor, nullptr);
    SetControlText(editor, "smtp.home.example");
    // Enter commits the typed text and removes the editor.
    SendMessageW(editor, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(FindControl(list, IDC_RasGridEditor), nullptr);

    grid.BeginEdit(0, 2);  // an edit left open is part of the rows read
    SetControlText(FindControl(list, IDC_RasGridEditor), "587");
    const std::vector<TGridRow> rows = grid.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].entry, "Wanadoo");
    EXPECT_EQ(rows[0].smtp, "smtp.wanadoo.fr");
    // The port typed into the still-open editor is already part of rows[0] when Rows() is read.
    EXPECT_EQ(rows[0].port, "587");
    EXPECT_EQ(rows[1].entry, "home.net");
    EXPECT_EQ(rows[1].smtp, "smtp.home.example");
    EXPECT_EQ(rows[1].key, "home%2Enet");  // saved under the segment it came from

    grid.BeginEdit(1, 0);  // the entry column is fixed
    EXPECT_EQ(FindControl(list, IDC_RasGridEditor), nullptr);
    grid.BeginEdit(1, 1);
    SetControlText(FindControl(list, IDC_RasGridEditor), "dropped");
    // Escape drops the typed text, so the cell keeps the value committed earlier.
    SendMessageW(FindControl(list, IDC_RasGridEditor), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(grid.Rows()[1].smtp, "smtp.home.example");
}

// Rows a slow phone book brings later: the blank row gives way to them, and a cell being
// edited keeps its editor and its text.
TEST_F(MainWindowTest, AddedRowsGoBelowAndAnEditInProgressStays) {
    TRasGrid& grid = window_.onglet1.Grid();
    window_.ShowPage(TPage::Options);
    Pump();
    // The grid held only its designed blank row. Adding a real row replaces it, leaving one row.
    grid.AddRows({{"Office", "", "25", "Office"}});
    std::vector<TGridRow> rows = grid.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entry, "Office");

    HWND list = Find(IDC_RasGrid);
    grid.BeginEdit(0, 1);
    HWND editor = FindControl(list, IDC_RasGridEditor);
    ASSERT_NE(editor, nullptr);
    SetControlText(editor, "typed.example");
    // Adding rows while a cell is being edited keeps the same editor window. Its text is read into
    // row 0, whose key stays "Office".
    grid.AddRows({{"Work", "smtp.work.example", "25", "Work"}});
    EXPECT_EQ(FindControl(list, IDC_RasGridEditor), editor);  // still open
    rows = grid.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].smtp, "typed.example");
    EXPECT_EQ(rows[0].key, "Office");
    EXPECT_EQ(rows[1].entry, "Work");
    EXPECT_EQ(rows[1].key, "Work");
}

TEST_F(MainWindowTest, TheModesNoticeStaysBesideTheWindowAndGoesWithIt) {
    window_.ShowPage(TPage::Options);
    window_.ShowModelessNotice("Three modes:\n- automatic\n- fixed");
    HWND notice = window_.ModelessNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(IsWindowVisible(notice));
    // Each line feed comes back as CR LF, the line break a multiline edit control shows.
    EXPECT_EQ(ControlText(GetDlgItem(notice, IDC_ModesNoticeText)),
              "Three modes:\r\n- automatic\r\n- fixed");
    EXPECT_TRUE(IsWindowEnabled(window_.Handle()));  // the options stay usable meanwhile
    // Hiding the options window also destroys the notice and clears what ModelessNotice returns.
    window_.HideWindow();
    EXPECT_EQ(window_.ModelessNotice(), nullptr);
    EXPECT_FALSE(IsWindow(notice));

    window_.ShowModelessNotice("again");
    notice = window_.ModelessNotice();
    // IDOK sent as WM_COMMAND, as the notice's own button would send, destroys it and clears the
    // window's record of it.
    SendMessageW(notice, WM_COMMAND, IDOK, 0);  // its own OK closes it
    EXPECT_FALSE(IsWindow(notice));
    EXPECT_EQ(window_.ModelessNotice(), nullptr);
}

TEST_F(MainWindowTest, TheSplashShowsThePictureCentredOnTopUntilClosed) {
    window_.ShowSplash();
    // Found by window class name, so the test needs no handle from the window object.
    HWND splash = FindWindowW(L"CourlaneSplash", nullptr);
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(IsWindowVisible(splash));
    EXPECT_TRUE(GetWindowLongW(splash, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongW(splash, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));
    RECT client{}, frame{}, work{};
    GetClientRect(splash, &client);
    // The client size must equal 264 by 137 as returned by Scaled for the splash window.
    EXPECT_EQ(client.right, Scaled(splash, 264));
    EXPECT_EQ(client.bottom, Scaled(splash, 137));
    GetWindowRect(splash, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Comparing the sums of opposite edges compares doubled centres with no halving. A limit of 2
    // allows the splash centre to sit one pixel off the work area's centre.
    EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 2);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 2);
    window_.HideSplash();  // for a message box meanwhile
    EXPECT_FALSE(IsWindowVisible(splash));
    window_.CloseSplash();
    EXPECT_FALSE(IsWindow(splash));
    // A second CloseSplash after the splash is gone must do nothing.
    window_.CloseSplash();  // closing twice is harmless
}

}  // namespace
}  // namespace courlane
