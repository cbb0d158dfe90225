// How Windows error texts are chosen, for the tests that reach it.
#pragma once

#include <initializer_list>
#include <string>

namespace courlane {

// The system's message for err, on one line, in the first of languages (LANGIDs; 0 lets the
// system choose) that has one; "Unknown error <err>" when none has.
std::string OsErrorTextIn(int err, std::initializer_list<unsigned short> languages);

}  // namespace courlane
