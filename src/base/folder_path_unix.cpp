/*
 * Adds "/" to a folder text unless it is empty or already ends with one.
 */
#include "folder_path.h"

namespace courlane {

std::string DirWithDelimiter(const std::string& dir) {
    if (dir.empty() || dir.back() == '/')
        return dir;
    return dir + '/';
}

}  // namespace courlane
