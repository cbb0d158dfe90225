// The French and English text tables as compiled into the program: the bytes of
// lang/fr.txt and lang/us.txt, embedded at build time.
#pragma once

#include <string_view>

namespace courlane {

std::string_view FrenchTableText();
std::string_view EnglishTableText();

}  // namespace courlane
