// The words both views show, decided here once: which text of the tables each control of the
// options window shows, the tab captions and the grid headers, the version label, the tray
// menu's status line as the menu shows it, and the tray icon's hint.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "connection_count.h"
#include "program_version.h"
#include "view_data.h"

namespace courlane {

// The options window's texts from the current language's table.
TWindowTexts WindowTexts(const LangTextFn& langText, const std::string& versionLabel);

// The version as the program shows it (about page, --version): the version text when it has
// one, else its four numbers as "major.minor.release.build"; empty when the program carries no
// version.
std::string VersionText(const std::optional<TProgramVersion>& version);
// LabelInfoVersion: "Version :" and the version text, nothing after it when there is none.
std::string VersionLabel(const std::optional<TProgramVersion>& version);

// The most UTF-16 units the menu's status line takes; a longer one would widen the menu across
// the screen.
inline constexpr size_t kStatusLineUnits = 80;

// The menu's status line as the menu shows it: a control byte (a network's name may hold one)
// becomes "?", and a line longer than kStatusLineUnits UTF-16 units is cut to one unit less,
// between two characters (never inside a UTF-8 sequence, so never between the halves of a
// surrogate pair), and ends with "…".
std::string StatusLineShown(const std::string& line);

// The hint the tray icon shows: the text up to its first "|" (a hint's short part; a long one
// may follow it).
std::string IconHint(const std::string& hint);

}  // namespace courlane
