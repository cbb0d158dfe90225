/*
 * Checks that system error texts come back non-empty and on one line, for the listed numbers and
 * for OS codes. kForeignFileError gets the program's own wording on every system.
 */
#include "system_error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "file_replace.h"

namespace courlane {
namespace {

TEST(SystemErrorText, SystemTextsAreOneLine) {
    for (int error : {10048, 10054, 10061, 11001, 11004}) {
        const std::string text = SystemErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << error << ": " << text;
    }
    // 2 and 5: a missing file and a refused access, as errno and as Win32 codes alike.
    for (int err : {2, 5}) {
        const std::string text = OsErrorText(err);
        EXPECT_FALSE(text.empty()) << err;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << err << ": " << text;
    }
}

TEST(SystemErrorText, AForeignFileIsSaidInOurOwnWordsOnEverySystem) {
    // The result joins the parts as "action path: reason".
    EXPECT_EQ(FileErrorText("Cannot write", "dir/courlane.cfg", kForeignFileError),
              "Cannot write dir/courlane.cfg: it is a link or a file of another user, in a folder "
              "that others may write");
}

}  // namespace
}  // namespace courlane
