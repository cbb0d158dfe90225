// The words both views show, decided once in the core: the options window's texts from the
// tables, the version label, the menu's status line as the menu shows it and the icon's hint.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <utility>

#include "ui_texts.h"
#include "view_texts.h"

namespace courlane {
namespace {

const std::string kMail = "\xF0\x9F\x93\xA7";  // U+1F4E7: two UTF-16 units, four bytes
const std::string kEuro = "\xE2\x82\xAC";      // U+20AC: one unit, three bytes
const std::string kEllipsis = "\xE2\x80\xA6";  // U+2026

TEST(WindowTexts, EveryControlGetsARealTextOfEachTableOnce) {
    TUiTexts texts;
    for (const char* language : {"US", "FR"}) {
        texts.SetCurrentLanguage(language);
        const TWindowTexts shown =
            WindowTexts([&](const std::string& key) { return texts.GetLangText(key); }, "V");
        std::set<std::pair<std::string, bool>> seen;  // control, hint
        for (const TControlText& c : shown.controls) {
            EXPECT_TRUE(seen.insert({c.control, c.hint}).second) << c.control << " twice";
            EXPECT_FALSE(c.text.empty()) << language << " " << c.control;
            EXPECT_NE(c.text.front(), '?') << language << " " << c.control << ": no such key";
        }
        size_t hints = 0;
        for (const auto& [control, hint] : seen)
            hints += hint;
        EXPECT_EQ(hints, 4u);  // CheckBoxRun, ServerIP, ServerPort, ForcerSMTPCheckBox
        EXPECT_EQ(seen.size() - hints, 20u);  // 18 on the options page, Cancel and Quit
        ASSERT_EQ(shown.tabs.size(), 2u);
        ASSERT_EQ(shown.gridHeaders.size(), 3u);
        for (const std::string& text : shown.tabs)
            EXPECT_NE(text.front(), '?') << language;
        for (const std::string& text : shown.gridHeaders)
            EXPECT_NE(text.front(), '?') << language;
        EXPECT_EQ(shown.versionLabel, "V");
    }
}

TEST(VersionLabel, TheTextElseTheFourNumbersElseNothing) {
    TProgramVersion withText{"9.8.7-test", {9, 8, 7, 6}};
    TProgramVersion numbersOnly{"", {3, 1, 4, 15}};
    EXPECT_EQ(VersionLabel(withText), "Version :9.8.7-test");
    EXPECT_EQ(VersionLabel(numbersOnly), "Version :3.1.4.15");
    EXPECT_EQ(VersionLabel(std::nullopt), "Version :");  // a file without a version
    EXPECT_EQ(VersionText(numbersOnly), "3.1.4.15");
    EXPECT_EQ(VersionText(std::nullopt), "");
}

TEST(StatusLine, ShowsControlBytesAndIsCutBetweenCharactersWithAnEllipsis) {
    const std::string name300(300, 'n');
    const struct {
        std::string line;
        std::string shown;
    } cases[] = {
        {"Fixed: smtp.example.org:587", "Fixed: smtp.example.org:587"},
        {"", ""},
        {"Network 'a\tb\r\nc\x7f': a:25", "Network 'a?b??c?': a:25"},  // one line, no shortcut
        {"Fixed: smtp.example.org:25 via R&D\tnet\x1b[2J",
         "Fixed: smtp.example.org:25 via R&D?net?[2J"},
        {"Network '" + name300 + "': a:25", "Network '" + std::string(70, 'n') + kEllipsis},
        {std::string(200, 'x'), std::string(79, 'x') + kEllipsis},
        {std::string(80, 'x'), std::string(80, 'x')},  // the longest kept whole
        // A character beyond the 16-bit plane takes two units: whole, or left out whole.
        {std::string(78, 'x') + kMail, std::string(78, 'x') + kMail},
        {std::string(79, 'x') + kMail, std::string(79, 'x') + kEllipsis},
        {std::string(78, 'x') + kMail + "yz", std::string(78, 'x') + kEllipsis},
        {std::string(77, 'x') + kMail + "yz", std::string(77, 'x') + kMail + kEllipsis},
        // Characters of several bytes and one unit count once; none is split.
        {std::string(78, 'x') + kEuro + kEuro, std::string(78, 'x') + kEuro + kEuro},
        {std::string(78, 'x') + kEuro + kEuro + kEuro, std::string(78, 'x') + kEuro + kEllipsis},
        // A byte that begins no character counts as the one character a view shows for it.
        {std::string(78, 'x') + "\xE9" + "z", std::string(78, 'x') + "\xE9" + "z"},
        {std::string(80, 'x') + "\xE9", std::string(79, 'x') + kEllipsis},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusLineShown(c.line), c.shown) << c.line;
}

TEST(ProgramDate, DateAndTimeAsEachLanguageWritesThem) {
    TUiTexts texts;
    const LangTextFn langText = [&](const std::string& key) { return texts.GetLangText(key); };
    // A moment of the machine's own time zone.
    auto local = [](int year, int month, int day, int hour, int minute) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_isdst = -1;
        return std::mktime(&fields);
    };
    const struct {
        const char* language;
        std::time_t when;
        const char* text;
    } cases[] = {
        {"US", local(2026, 12, 16, 22, 38), "December 16, 2026, 10:38 PM"},
        {"FR", local(2026, 12, 16, 22, 38), "16 décembre 2026, 22:38"},
        {"US", local(2026, 1, 1, 0, 1), "January 1, 2026, 12:01 AM"},  // midnight is 12 AM
        {"FR", local(2026, 1, 1, 0, 1), "1 janvier 2026, 00:01"},
        {"US", local(2026, 8, 3, 12, 0), "August 3, 2026, 12:00 PM"},  // noon is 12 PM
        {"FR", local(2026, 8, 3, 9, 5), "3 août 2026, 09:05"},
    };
    for (const auto& c : cases) {
        texts.SetCurrentLanguage(c.language);
        EXPECT_EQ(ProgramDateText(c.when, langText), c.text) << c.language;
    }
}

TEST(IconHint, IsTheTextUpToItsFirstBar) {
    EXPECT_EQ(IconHint("short|the long hint"), "short");
    EXPECT_EQ(IconHint("Courlane: 3 open relay(s)"), "Courlane: 3 open relay(s)");
    EXPECT_EQ(IconHint("|long only"), "");
    EXPECT_EQ(IconHint("a|b|c"), "a");
}

}  // namespace
}  // namespace courlane
