// Windows error texts: in the language asked first that has words for the error, as UTF-8.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "system_error_text.h"
#include "system_error_text_win32.h"

namespace courlane {
namespace {

constexpr unsigned short kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
constexpr unsigned short kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
// A language the system has no messages in.
constexpr unsigned short kWithout = MAKELANGID(LANG_INUKTITUT, SUBLANG_DEFAULT);

TEST(OsErrorTextWin32, TheFirstLanguageWithWordsForTheErrorSpeaks) {
    const std::string english = OsErrorTextIn(ERROR_ACCESS_DENIED, {kEnglish});
    const std::string french = OsErrorTextIn(ERROR_ACCESS_DENIED, {kFrench});
    EXPECT_EQ(english, "Access denied");
    EXPECT_EQ(french, "Acc\xc3\xa8s refus\xc3\xa9");  // UTF-8, whatever the code page
    EXPECT_EQ(OsErrorTextIn(ERROR_ACCESS_DENIED, {kWithout, kFrench, kEnglish}), french);
    EXPECT_EQ(OsErrorTextIn(ERROR_ACCESS_DENIED, {kWithout, 0}), english);  // the system's order
    EXPECT_EQ(OsErrorTextIn(ERROR_ACCESS_DENIED, {kWithout}), "Unknown error 5");
    EXPECT_EQ(OsErrorTextIn(0x2345678, {kFrench, 0}), "Unknown error 36984440");
    // The program asks in the user's language first, then the system's.
    EXPECT_EQ(OsErrorText(ERROR_ACCESS_DENIED),
              OsErrorTextIn(ERROR_ACCESS_DENIED, {GetUserDefaultUILanguage()}));
}

}  // namespace
}  // namespace courlane
