// The text tables: every key the program looks up has a text in both languages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "lang_tables.h"
#include "ui_texts.h"

namespace courlane {
namespace {

// Every key the program looks up; Onglet1 and Onglet2 are the tab captions.
const char* const kKeys[] = {
    "TrayHint1",
    "TrayHintOne",
    "TrayHint4",
    "FixedPortError",
    "FixedLoopError",
    "GridPortError",
    "ListenAddrError",
    "ListenPortError",
    "ListenKept",
    "ListenRestart",
    "NoticeTitleRefused",
    "NoticeTitleUnreachable",
    "NoticeTitleTimedOut",
    "MonthNames",
    "ProgramDate",
    "MenuOption",
    "MenuAbout",
    "MenuSiteAuteur",
    "MenuEmailAuteur",
    "MenuQuitterCourlane",
    "URL1",
    "EMAIL1",
    "Onglet1",
    "Onglet2",
    "AutomaticTunnellingMode",
    "GroupBox3",
    "LabelSMTP",
    "LabelPortSMTP",
    "ServerIPHint",
    "ServerPortHint",
    "ForcerSMTPCheckBox",
    "ForcerSMTPCheckBoxHint",
    "GroupBox2",
    "Tab1Header",
    "Tab2Header",
    "Tab3Header",
    "DefaultPort",
    "GroupBox4",
    "LabelInfoModeServeur",
    "LabelInfoParamReboot",
    "LabelListenIP",
    "LabelListenPort",
    "GroupBox5",
    "ParamStr2",
    "ParamStr3",
    "HintAutoStart",
    "lblLanguage",
    "rbFrench",
    "rbEnglish",
    "btnCancel",
    "ERREUR506",
    "AutoRunError",
    "ERREUR500",
    "ERREUR501",
    "ERREUR502",
    "ERREUR503",
    "MXError1",
    "LoopError1",

    "HostError1",
    "TrayHintNotListening",
    "StatusNotListening",
    "ListenInUse",
    "ListenNoRight",
    "ListenNoAddress",
    "ListenError",
    "ListenInUseHelp",
    "ListenNoRightHelp",
    "ListenHowTo",
    "StatusAutomatic",
    "StatusAutomaticUnknown",
    "StatusFixed",
    "StatusNetwork",
    "NoticeTitle",
    "NoticeTimedOut",
    "NoticeLogPlace",
    "NoticeUnreachable",
    "AdviceAutomatic",
    "AdviceFixed",
    "AdviceNetwork",
    "HostError2",
    "LoadPartial1",
    "SaveError1",
    "SaveUnread1",
    "Data",
    "Usage1",
    "Usage2",
    "Usage3",
    "Usage4",
    "UsageError1",
    "btnQuit",
    "AutoModeNotice1",
    "AutoModeNotice2",
    "AutoModeNotice3",
    "AutoModeNotice4",
    "AutoModeNotice5",
    "AutoModeNotice6",
};

// Walks both tables in turn and treats a key as missing when its text is empty or equals the
// question-mark marker the lookup gives for an absent key, so every failure names both the
// language and the key.
TEST(UiTexts, EveryKeyHasATextInBothTables) {
    TUiTexts texts;
    for (const char* language : {"US", "FR"}) {
        texts.SetCurrentLanguage(language);
        for (const char* key : kKeys) {
            const std::string text = texts.GetLangText(key);
            EXPECT_FALSE(text.empty()) << language << " " << key;
            // The marker is built as the missing-key test expects it: for the key "Data" it would
            // be "?Data?".
            EXPECT_NE(text, std::string("?") + key + "?") << language << " " << key;
        }
    }
}

// A fresh TUiTexts starts on "US" before any settings are read; switching to "FR" must change the
// text of the same key.
TEST(UiTexts, TablesDifferAndFollowTheLanguage) {
    TUiTexts texts;
    EXPECT_EQ(texts.CurrentLanguage(), "US");  // before the settings decide it
    const std::string english = texts.GetLangText("MenuQuitterCourlane");
    texts.SetCurrentLanguage("FR");
    EXPECT_EQ(texts.CurrentLanguage(), "FR");
    EXPECT_NE(texts.GetLangText("MenuQuitterCourlane"), english);
    std::string french;
    // Reading StrHolderFR directly skips GetLangText, so the last check ties the current-language
    // lookup to the French table itself and not just to some text that differs from the English
    // one.
    ASSERT_TRUE(texts.StrHolderFR().Find("MenuQuitterCourlane", french));
    EXPECT_EQ(texts.GetLangText("MenuQuitterCourlane"), french);
}

TEST(UiTexts, LookupIgnoresCaseAndMarksMissingKeys) {
    TUiTexts texts;
    for (const char* language : {"US", "FR"}) {
        texts.SetCurrentLanguage(language);
        EXPECT_EQ(texts.GetLangText("Erreur503"), texts.GetLangText("ERREUR503"));
        EXPECT_EQ(texts.GetLangText("NoSuchKey"), "?NoSuchKey?");
        EXPECT_EQ(texts.GetLangText(""), "??");
    }
}

// The tray hint is used as a format with one string argument: the first '%' must begin "%s", and a
// search from just after it must find no other '%', which also rules out "%%".
TEST(UiTexts, TrayHint4HasExactlyOnePlaceholder) {
    TUiTexts texts;
    for (const char* language : {"US", "FR"}) {
        texts.SetCurrentLanguage(language);
        const std::string format = texts.GetLangText("TrayHint4");
        const size_t first = format.find('%');
        ASSERT_NE(first, std::string::npos) << language;
        EXPECT_EQ(format.substr(first, 2), "%s") << language;
        EXPECT_EQ(format.find('%', first + 1), std::string::npos) << language;
    }
}

// The settings file name is the same whichever language is current.
TEST(UiTexts, SettingsFileNameIgnoresTheLanguage) {
    TUiTexts texts;
    EXPECT_EQ(texts.DataFileName(), "courlane.cfg");
    texts.SetCurrentLanguage("FR");
    EXPECT_EQ(texts.DataFileName(), "courlane.cfg");
}

// The tables compiled in are the files' bytes, to the last one (line ends, accents, a final
// line end or none).
TEST(UiTexts, EmbeddedTablesAreTheFilesBytes) {
    // Each entry pairs a file under COURLANE_LANG_DIR with the text compiled in for it.
    const struct {
        const char* file;
        std::string_view embedded;
    } tables[] = {{COURLANE_LANG_DIR "/fr.txt", FrenchTableText()},
                  {COURLANE_LANG_DIR "/us.txt", EnglishTableText()}};
    for (const auto& table : tables) {
        // Binary mode keeps "\r\n" as two bytes, so line ends are compared exactly.
        std::ifstream in(table.file, std::ios::binary);
        ASSERT_TRUE(in) << table.file;
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // An empty file would equal an empty embedded table, so it fails here first.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::string(table.embedded), bytes) << table.file;
    }
}

// Lines may end in "\r\n" or "\n"; keys match without regard to case and the first match wins
// ("alpha" gives "one", not "two"); the text is all after the first '=' ("Key=a=b" gives "a=b"); a
// line with no '=' defines nothing; "Empty=" is found with an empty text.
TEST(StrHolder, FirstMatchingLineWinsAndEmptyTextFallsBack) {
    TStrHolder table;
    table.Load("Alpha=one\r\nALPHA=two\nEmpty=\nNoEquals\nKey=a=b");
    std::string text;
    ASSERT_TRUE(table.Find("alpha", text));
    EXPECT_EQ(text, "one");
    ASSERT_TRUE(table.Find("Key", text));
    EXPECT_EQ(text, "a=b");
    EXPECT_FALSE(table.Find("NoEquals", text));
    ASSERT_TRUE(table.Find("Empty", text));
    EXPECT_EQ(text, "");
}

// One thread flips the language 20000 times while this one reads; each read must equal one of the
// two texts captured beforehand, never a mix of them or a missing-key marker.
TEST(UiTexts, LookupIsSafeWhileTheLanguageSwitches) {
    TUiTexts texts;
    std::string english = texts.GetLangText("TrayHint1");
    texts.SetCurrentLanguage("FR");
    std::string french = texts.GetLangText("TrayHint1");
    std::thread switcher([&] {
        for (int i = 0; i < 20000; ++i)
            texts.SetCurrentLanguage(i % 2 ? "FR" : "US");
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string text = texts.GetLangText("TrayHint1");
        ASSERT_TRUE(text == english || text == french);
    }
    // The lambda holds texts by reference, so the thread is joined before texts goes out of scope.
    switcher.join();
}

}  // namespace
}  // namespace courlane
