// Windows only: the replacement of a file that must never be seen half-written.
#pragma once

#include <string>

namespace courlane {

// Replaces the file at path whole, in one step: content goes to a new file beside it, which
// takes the old file's access list and visible attributes, then its place (MoveFileEx, write
// through). Never writes in place: a rename refused while another program holds the file
// open is tried again for a few seconds; then, as on any failure, the old file stays as it
// was and its error (GetLastError) is returned. Creates a missing file. 0 on success.
int ReplaceFileAtOnce(const std::string& path, const std::string& content);

}  // namespace courlane
