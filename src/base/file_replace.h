// Whole-file rewrites that never leave a half-written file behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// windows.h names ReplaceFileW this way; the name here is ours (include windows.h first).
#ifdef ReplaceFile
#undef ReplaceFile
#endif

namespace courlane {

// Error numbers below are the system's own: errno on Linux, the Win32 error code
// (GetLastError) on Windows. Paths are UTF-8 text on both.

// The result of ReplaceFile for a link or file of another user in a folder that others
// may write; not an errno (those stay below it). FileErrorText says what it means.
inline constexpr int kForeignFileError = 200;

// Writes content to path, replacing the file whole. Where the folder allows it, the
// content goes to a temporary file beside path, flushed, then renamed over path; where
// only the file itself may be written (a folder the user cannot write, a file mounted
// over), the content is written into it in place, after room for all of it was reserved,
// so that a full disk leaves the old bytes as they were. An existing file the user may
// not write (mode, owner, ACL) is never replaced: the result is then EACCES or the like.
// The old file's owner, group and permission bits are kept; a symbolic link is followed
// and kept, one link at a time. In a folder that others may write (group or everyone
// may, or another user than root owns it), a link or a file that another user owns is
// neither followed nor replaced: kForeignFileError, and nothing is written. Temporary
// files of ours that a killed save left beside path are removed. On failure the
// temporary file is removed, the old file is untouched unless writing in place failed
// after its room was reserved, and the errno of the failed step is returned; 0 on success.
int ReplaceFile(const std::string& path, const std::string& content);

// Reads the whole file into content; 0 on success, else the errno (content then holds
// what was read before the error).
int ReadWholeFile(const std::string& path, std::string& content);

// Reads path piece by piece, handing each piece to take, until the end of the file or
// until take gives false. 0 on success, else the error of the open (opened then false) or
// of a read (opened true; the pieces before it were handed over).
int ReadFilePieces(const std::string& path, const std::function<bool(std::string_view)>& take,
                   bool& opened);

// Whether err says that the file or a folder on its way does not exist.
bool IsMissingFileError(int err);

// Creates an empty file at path unless something is there already; 0 or the errno.
int CreateIfMissing(const std::string& path);

// Whether path names an existing folder.
bool IsFolder(const std::string& path);

// Whether this user may write path (a file, or a folder to create files in).
bool MayWrite(const std::string& path);

// The folder that holds path, with its trailing delimiter; "." for a bare name.
std::string FolderOf(const std::string& path);

// Creates dir and its missing parents (mode 0700 for the new ones); 0 or the errno.
int MakeDirs(const std::string& dir);

// "<what> <path>: <errno text>", the text of a failed file operation (err may also be
// kForeignFileError).
std::string FileErrorText(const std::string& what, const std::string& path, int err);

}  // namespace courlane
