// The language of the user's locale.
#pragma once

namespace courlane {

// Whether the user's locale (LC_ALL, LC_MESSAGES, LANG, then LANGUAGE) is a
// French one; the C and POSIX locales are not. Needs no QCoreApplication. Qt
// reads the environment once, at the first use of the system locale.
bool UserLanguageIsFrench();

}  // namespace courlane
