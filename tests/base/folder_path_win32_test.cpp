/*
 * On Windows an empty path and a bare "D:" stay as given. A single letter becomes that drive's
 * root, while a digit does not. Other paths gain a backslash only when they lack a trailing
 * delimiter of either kind.
 */
#include "folder_path.h"

#include <gtest/gtest.h>

namespace courlane {
namespace {

TEST(FolderPath, DirWithDelimiterTable) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"D:", "D:"},
        {"D", "D:\\"},
        {"d", "d:\\"},
        {"D:\\", "D:\\"},
        {"D:\\Data", "D:\\Data\\"},
        {"D:/Data/", "D:/Data/"},
        {"Data", "Data\\"},
        {"1", "1\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirWithDelimiter(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace courlane
