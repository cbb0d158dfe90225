// The words both views show, decided here once: which text of the tables each control of the
// options window shows, the tab captions and the grid headers, the version label, the tray
// menu's status line as the menu shows it, and the tray icon's hint.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection_count.h"
#include "program_version.h"
#include "view_data.h"

namespace courlane {

// The options window's texts from the current language's table.
TWindowTexts WindowTexts(const LangTextFn& langText, const std::string& versionLabel,
                         const std::string& programDate = {});

// When the program's file was last changed, in the machine's time zone, as the language writes
// a date and time ("ProgramDate" with its month names "MonthNames").
std::string ProgramDateText(std::time_t when, const LangTextFn& langText);

// The version as the program shows it (about page, --version): the version text when it has
// one, else its four numbers as "major.minor.release.build"; empty when the program carries no
// version.
std::string VersionText(const std::optional<TProgramVersion>& version);
// LabelInfoVersion: "Version :" and the version text, nothing after it when there is none.
std::string VersionLabel(const std::optional<TProgramVersion>& version);

// The most UTF-16 units the menu's status line takes; a longer one would widen the menu across
// the screen.
inline constexpr size_t kStatusLineUnits = 80;

// The UTF-16 units of a UTF-8 text (a stray byte counts as one).
size_t Utf16Units(std::string_view text);
// The text whole when it takes at most maxUnits UTF-16 units, else cut to maxUnits - 1 between
// two characters (never inside a UTF-8 sequence, so never between the halves of a surrogate
// pair) and ended with "…".
std::string FitUtf16Units(const std::string& text, size_t maxUnits);

// What a desktop notice holds at most, in UTF-16 units: the Windows balloon's title and text.
inline constexpr size_t kNoticeTitleUnits = 63;
inline constexpr size_t kNoticeTextUnits = 255;

// The menu's status line as the menu shows it: a control byte (a network's name may hold one)
// becomes "?", and a line longer than kStatusLineUnits UTF-16 units is cut to one unit less,
// between two characters (never inside a UTF-8 sequence, so never between the halves of a
// surrogate pair), and ends with "…".
std::string StatusLineShown(const std::string& line);

// The hint the tray icon shows: the text up to its first "|" (a hint's short part; a long one
// may follow it).
std::string IconHint(const std::string& hint);

}  // namespace courlane
