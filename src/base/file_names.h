// Names of the files that a replacement writes beside its target, the same on every
// system; used by the systems' own implementations of file_replace.h.
#pragma once

#include <cstddef>
#include <string>

namespace courlane::file_names {

// The folder part of path up to its last delimiter (any byte of delimiters), with that
// delimiter (empty for a bare name), and the name after it.
void SplitPath(const std::string& path, const char* delimiters, std::string& dir,
               std::string& base);

// The start of the names of our temporary files for base; kTempSuffixLength letters or
// digits follow.
std::string TempPrefix(const std::string& base);
inline constexpr size_t kTempSuffixLength = 8;

// The name of a new temporary file for base, in dir: its prefix and a random suffix.
std::string TempName(const std::string& dir, const std::string& base);

}  // namespace courlane::file_names
