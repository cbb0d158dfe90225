#include <windows.h>

#include "os_language.h"

namespace courlane {

bool UserLanguageIsFrench() {
    // The locale of the calling thread, as the system set it for the user at start.
    return PRIMARYLANGID(LANGIDFROMLCID(::GetThreadLocale())) == LANG_FRENCH;
}

}  // namespace courlane
