/*
 * Adds the Windows delimiter to a folder text; a lone drive letter such as "c" becomes "c:\",
 * keeping its case.
 */
#include "folder_path.h"

namespace courlane {

std::string DirWithDelimiter(const std::string& dir) {
    if (dir.empty())
        return dir;
    const char last = dir.back();
    // A drive ("C:") or either slash already ends the folder.
    if (last == ':' || last == '\\' || last == '/')
        return dir;
    if (dir.size() == 1 && ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z')))
        return dir + ":\\";
    return dir + '\\';
}

}  // namespace courlane
