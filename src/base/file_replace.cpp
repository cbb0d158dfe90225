#include "file_replace.h"

#include <random>

#include "file_names.h"

namespace courlane {

namespace file_names {

void SplitPath(const std::string& path, const char* delimiters, std::string& dir,
               std::string& base) {
    const size_t delimiter = path.find_last_of(delimiters);
    dir = delimiter == std::string::npos ? std::string() : path.substr(0, delimiter + 1);
    base = delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

std::string TempPrefix(const std::string& base) {
    return "." + base + ".tmp-";
}

std::string TempName(const std::string& dir, const std::string& base) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    std::string suffix;
    for (size_t i = 0; i < kTempSuffixLength; ++i)
        suffix += kDigits[rd() % 36];
    return dir + TempPrefix(base) + suffix;
}

}  // namespace file_names

int ReadWholeFile(const std::string& path, std::string& content) {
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

}  // namespace courlane
