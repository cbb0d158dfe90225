#include "os_language.h"

#include <QLocale>

namespace courlane {

bool UserLanguageIsFrench() {
    // QLocale::system() reads the locale variables itself; the C locale maps
    // to QLocale::C, never to French.
    return QLocale::system().language() == QLocale::French;
}

}  // namespace courlane
