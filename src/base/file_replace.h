// Whole-file rewrites that never leave a half-written file behind.
#pragma once

#include <string>

namespace courlane {

// How ReplaceFile treats the file it replaces.
struct TReplaceOptions {
    bool keepOwner = false;      // give the new file the old one's owner and group
    bool inPlaceOnBusy = false;  // when the file is a mount point, write into it instead
};

// Writes content to a temporary file beside path, syncs it and renames it over path,
// keeping the old file's permission bits; a symbolic link is followed and kept. On failure the
// temporary file is removed, the old file is untouched and the errno of the failed step is
// returned; 0 on success.
int ReplaceFile(const std::string& path, const std::string& content,
                const TReplaceOptions& options = {});

// Reads the whole file into content; 0 on success, else the errno (content then holds
// what was read before the error).
int ReadWholeFile(const std::string& path, std::string& content);

// Creates dir and its missing parents (mode 0700 for the new ones); 0 or the errno.
int MakeDirs(const std::string& dir);

// "<what> <path>: <errno text>", the text of a failed file operation.
std::string FileErrorText(const std::string& what, const std::string& path, int err);

}  // namespace courlane
