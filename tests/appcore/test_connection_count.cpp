// The connection counter and the hint built from it, without a display.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "connection_count.h"
#include "ui_texts.h"

namespace courlane {
namespace {

// A text table of one language.
LangTextFn Table(std::map<std::string, std::string> texts) {
    // The map is moved into the lambda, so the returned function owns its table and outlives the
    // argument. A key the table lacks comes back as ?key?, which lets a case tell a missing entry
    // apart from an empty one.
    return [texts = std::move(texts)](const std::string& key) {
        const auto it = texts.find(key);
        return it == texts.end() ? "?" + key + "?" : it->second;
    };
}

// The cases fix which key each count reads. A count of 0 reads TrayHint1 and a count of 1 reads
// TrayHintOne. Every other count, negatives included, fills only the first %s of TrayHint4 with
// its decimal text, so a second %s stays as written. A text with no %s is returned unchanged. When
// a key is missing, the ?key? text comes back as the hint.
TEST(TrayHint, TextForEachCount) {
    const LangTextFn plain =
        Table({{"TrayHint1", "none open"}, {"TrayHintOne", "one open"}, {"TrayHint4", "%s open"}});
    struct Case {
        int32_t count;
        LangTextFn texts;
        std::string hint;
    };
    const Case cases[] = {
        {0, plain, "none open"},
        {1, plain, "one open"},
        {3, plain, "3 open"},
        {12345, plain, "12345 open"},
        {-1, plain, "-1 open"},  // a close without its open still says what the count is
        {2, Table({{"TrayHint4", "%s of %s"}}), "2 of %s"},  // one argument: the first place
        {2, Table({{"TrayHint4", "no place"}}), "no place"},
        {2, Table({}), "?TrayHint4?"},
        {0, Table({}), "?TrayHint1?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayHintText(c.count, c.texts), c.hint) << "count " << c.count;
}

// One lookup bound to a single TUiTexts follows each SetCurrentLanguage call, so the same function
// gives English and then French. The singular and plural forms checked here (1 against 2 or 12)
// come from the program's own tables.
TEST(TrayHint, ProgramTablesInBothLanguages) {
    TUiTexts texts;
    const LangTextFn lookup = [&texts](const std::string& key) { return texts.GetLangText(key); };
    const struct {
        const char* language;
        int32_t count;
        const char* hint;
    } cases[] = {
        {"US", 0, "Courlane: no mail connection open"},
        {"US", 1, "Courlane: 1 mail connection open"},
        {"US", 2, "Courlane: 2 mail connections open"},
        {"FR", 0, "Courlane : aucune connexion de messagerie ouverte"},
        {"FR", 1, "Courlane : 1 connexion de messagerie ouverte"},
        {"FR", 12, "Courlane : 12 connexions de messagerie ouvertes"},
    };
    for (const auto& c : cases) {
        texts.SetCurrentLanguage(c.language);
        EXPECT_EQ(TrayHintText(c.count, lookup), c.hint) << c.language << " " << c.count;
    }
}

}  // namespace
}  // namespace courlane
