// The French and English text tables and the lookup of the program's texts.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace courlane {

// One table of "key=text" lines.
class TStrHolder {
public:
    // Replaces the lines with those of a UTF-8 text (LF or CR LF line ends).
    void Load(const std::string& text);
    // The text of the first line whose key matches without regard to ASCII case;
    // false when there is none.
    bool Find(const std::string& key, std::string& text) const;
    const std::vector<std::pair<std::string, std::string>>& Lines() const { return lines_; }

private:
    std::vector<std::pair<std::string, std::string>> lines_;  // key, text, in file order
};

// Both tables and the current language; the lookup is safe from any thread.
class TUiTexts {
public:
    TUiTexts();  // loads the tables compiled into the program

    // The current language's text for key, or "?key?" when missing or empty.
    std::string GetLangText(const std::string& key) const;
    // The settings file's name: key "Data" of the French table, no fallback.
    std::string DataFileName() const;

    // "US" or "FR".
    std::string CurrentLanguage() const { return french_.load() ? "FR" : "US"; }
    void SetCurrentLanguage(const std::string& language) { french_.store(language != "US"); }

    const TStrHolder& StrHolderFR() const { return fr_; }
    const TStrHolder& StrHolderUS() const { return us_; }

private:
    TStrHolder fr_;                    // French texts
    TStrHolder us_;                    // English texts
    std::atomic<bool> french_{false};  // the current language is French
};

}  // namespace courlane
