/*
 * Shared steps of whole-file replacement: splitting a path into folder and name, naming temporary
 * files beside the target, and falling back to writing in place when the folder refuses. It also
 * reads a whole file through ReadFilePieces and words file errors. Each system's file supplies
 * kDelimiters, FolderRefuses, WriteInPlace and ReadFilePieces.
 */
#include "file_replace.h"

#include <random>

#include "file_replace_sys.h"
#include "system_error_text.h"

namespace courlane {

namespace file_replace_sys {

// dir keeps its delimiter: "a/b.txt" gives "a/" and "b.txt"; a bare name gives "" and itself.
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
    const size_t delimiter = path.find_last_of(kDelimiters);
    dir = delimiter == std::string::npos ? std::string() : path.substr(0, delimiter + 1);
    base = delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

std::string TempPrefix(const std::string& base) {
    return "." + base + ".tmp-";
}

// Eight characters, each one of 36; a name already taken is retried by CreateTemp.
std::string TempName(const std::string& dir, const std::string& base) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    std::string suffix;
    for (size_t i = 0; i < kTempSuffixLength; ++i)
        suffix += kDigits[rd() % 36];
    return dir + TempPrefix(base) + suffix;
}

// Falls back only when an old file exists, since there is no file to write into otherwise.
int InPlaceWhereFolderRefuses(int err, bool hadOld, const std::string& path,
                              const std::string& content) {
    return err != 0 && hadOld && FolderRefuses(err) ? WriteInPlace(path, content) : err;
}

}  // namespace file_replace_sys

int ReadWholeFile(const std::string& path, std::string& content) {
    // Cleared first, so after an error content holds only what this read got.
    content.clear();
    bool opened = false;
    return ReadFilePieces(
        path,
        [&content](std::string_view piece) {
            content.append(piece);
            return true;
        },
        opened);
}

std::string FolderOf(const std::string& path) {
    std::string dir, base;
    file_replace_sys::SplitPath(path, dir, base);
    return dir.empty() ? "." : dir;
}

std::string FileErrorText(const std::string& what, const std::string& path, int err) {
    if (err == kForeignFileError) {
        return what + " " + path +
               ": it is a link or a file of another user, in a folder that others may write";
    }
    return what + " " + path + ": " + OsErrorText(err);
}

}  // namespace courlane
