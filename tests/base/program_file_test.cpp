#include "program_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_replace.h"
#include "test_support.h"

namespace courlane {
namespace {

TEST(ProgramFile, NamesThisProgramsOwnFile) {
    const std::string file = ProgramFile();
    const std::filesystem::path path = test::PathOf(file);
    EXPECT_TRUE(path.is_absolute()) << file;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << file;
    EXPECT_EQ(test::TextOf(path.stem()), "base_tests");
    // Its folder, as the settings folder is worked out from it.
    const std::string folder = FolderOf(file);
    EXPECT_EQ(folder + test::TextOf(path.filename()), file);
}

}  // namespace
}  // namespace courlane
