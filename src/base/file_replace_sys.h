// What the replacement of whole files shares between the systems and asks of each: the names
// of the files it writes beside its target, and the way back to writing in place; used by the
// systems' own implementations of file_replace.h.
#pragma once

#include <cstddef>
#include <string>

namespace courlane::file_replace_sys {

// The bytes that end a folder's name in a path: "/" on Linux, "\" and "/" on Windows.
extern const char kDelimiters[];

// The folder part of path up to its last delimiter, with that delimiter (empty for a bare
// name), and the name after it.
void SplitPath(const std::string& path, std::string& dir, std::string& base);

// The start of the names of our temporary files for base; kTempSuffixLength letters or
// digits follow.
std::string TempPrefix(const std::string& base);
inline constexpr size_t kTempSuffixLength = 8;

// The name of a new temporary file for base, in dir: its prefix and a random suffix.
std::string TempName(const std::string& dir, const std::string& base);

// Each system's own: whether a failed step of a replacement through a new file says that the
// folder, not the file, refuses it.
bool FolderRefuses(int err);

// Each system's own: writes content into the existing file at path itself, room for all of it
// first, so that a full disk leaves the old content as it was; 0 or the error.
int WriteInPlace(const std::string& path, const std::string& content);

// The end of a replacement through a new file that gave err: where the folder refused it and
// an old file is there, that file is written in place instead; otherwise err.
int InPlaceWhereFolderRefuses(int err, bool hadOld, const std::string& path,
                              const std::string& content);

}  // namespace courlane::file_replace_sys
