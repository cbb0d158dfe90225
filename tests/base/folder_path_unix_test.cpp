/*
 * Checks that DirWithDelimiter on Unix adds "/" only where it is missing, keeps an empty path
 * empty, and treats "D:" as an ordinary name.
 */
#include "folder_path.h"

#include <gtest/gtest.h>

namespace courlane {
namespace {

TEST(FolderPath, DirWithDelimiter) {
    EXPECT_EQ(DirWithDelimiter(""), "");
    EXPECT_EQ(DirWithDelimiter("/"), "/");
    EXPECT_EQ(DirWithDelimiter("/opt/courlane/"), "/opt/courlane/");
    EXPECT_EQ(DirWithDelimiter("/opt/courlane"), "/opt/courlane/");
    EXPECT_EQ(DirWithDelimiter("D:"), "D:/");
}

}  // namespace
}  // namespace courlane
