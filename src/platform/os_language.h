// The language of the user's locale.
#pragma once

namespace courlane {

// Whether the user's locale is a French one. Linux: LC_ALL, LC_MESSAGES, LANG, then
// LANGUAGE; the C and POSIX locales are not French; needs no QCoreApplication, and Qt
// reads the environment once, at the first use of the system locale. Windows: the
// primary language of the calling thread's locale.
bool UserLanguageIsFrench();

}  // namespace courlane
