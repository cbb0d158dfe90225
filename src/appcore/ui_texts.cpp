/*
 * Parses the compiled-in French and English key=text tables and looks texts up in the language an
 * atomic flag selects.
 */
#include "ui_texts.h"

#include "lang_tables.h"
#include "text_util.h"

namespace courlane {

void TStrHolder::Load(const std::string& text) {
    lines_.clear();
    for (const std::string& line : TextLines(text)) {
        // The key ends at the first '=', so a text may hold more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        lines_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
}

bool TStrHolder::Find(const std::string& key, std::string& text) const {
    for (const auto& [name, value] : lines_) {
        if (SameText(name, key)) {
            text = value;
            return true;
        }
    }
    return false;
}

TUiTexts::TUiTexts() {
    fr_.Load(std::string(FrenchTableText()));
    us_.Load(std::string(EnglishTableText()));
}

std::string TUiTexts::GetLangText(const std::string& key) const {
    std::string text;
    const TStrHolder& table = french_.load() ? fr_ : us_;
    // ReasonText in tray_status depends on this "?key?" answer to tell a key from plain text.
    if (!table.Find(key, text) || text.empty())
        return "?" + key + "?";
    return text;
}

std::string TUiTexts::DataFileName() const {
    std::string name;
    // Find's false is ignored, leaving name empty.
    fr_.Find("Data", name);
    return name;
}

}  // namespace courlane
