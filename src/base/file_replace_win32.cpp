#include <windows.h>

#include <algorithm>
#include <string>

#include "file_replace.h"
#include "file_replace_sys.h"
#include "file_replace_win32.h"
#include "wide_text.h"

namespace courlane {

using file_replace_sys::InPlaceWhereFolderRefuses;
using file_replace_sys::kTempSuffixLength;
using file_replace_sys::SplitPath;
using file_replace_sys::TempPrefix;

const char file_replace_sys::kDelimiters[] = "\\/";

namespace {
// How long ReplaceFileAtOnce waits for a file held open by another program: about 3 s.
constexpr int kRenameAttempts = 150;
constexpr DWORD kRenamePauseMs = 20;
}  // namespace

namespace {

// Closes a handle when it goes out of scope.
class THandle {
public:
    explicit THandle(HANDLE h) : h_(h) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Closes now; false when closing failed.
    bool Close() {
        const bool ok = !Valid() || ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// Writes all of data to h; 0 or the error.
int WriteAll(HANDLE h, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data.data() + done, chunk, &written, nullptr))
            return static_cast<int>(::GetLastError());
        done += written;
    }
    return 0;
}

// Moves the file pointer of h to offset and ends the file there; 0 or the error.
int EndFileAt(HANDLE h, size_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
        return static_cast<int>(::GetLastError());
    return 0;
}

// Removes the temporary files of ours beside path that no save holds open any more: a save
// keeps its temporary file open without sharing until it is renamed, so the removal of one
// in use fails.
void RemoveStaleTemps(const std::string& path) {
    std::string dir, base;
    SplitPath(path, dir, base);
    const std::string prefix = TempPrefix(base);
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(Widen(dir + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = Narrow(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            name.size() == prefix.size() + kTempSuffixLength &&
            name.compare(0, prefix.size(), prefix) == 0) {
            ::DeleteFileW(Widen(dir + name).c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// Creates a new, empty file beside path, open for writing and shared with nobody until it
// is closed; gives its handle, or INVALID_HANDLE_VALUE with the error in err.
HANDLE CreateTemp(const std::string& path, std::string& tempPath, int& err) {
    std::string dir, base;
    SplitPath(path, dir, base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = file_replace_sys::TempName(dir, base);
        const HANDLE h = ::CreateFileW(Widen(tempPath).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        err = static_cast<int>(::GetLastError());
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    err = ERROR_FILE_EXISTS;
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// Room for all of the content first, then the bytes, then the old tail cut off.
int file_replace_sys::WriteInPlace(const std::string& path, const std::string& content) {
    THandle h(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid())
        return static_cast<int>(::GetLastError());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.Get(), &size))
        return static_cast<int>(::GetLastError());
    int err = 0;
    if (static_cast<unsigned long long>(size.QuadPart) < content.size())
        err = EndFileAt(h.Get(), content.size());
    LARGE_INTEGER start{};
    if (err == 0 && !::SetFilePointerEx(h.Get(), start, nullptr, FILE_BEGIN))
        err = static_cast<int>(::GetLastError());
    if (err == 0)
        err = WriteAll(h.Get(), content);
    if (err == 0)
        err = EndFileAt(h.Get(), content.size());
    if (err == 0 && !::FlushFileBuffers(h.Get()))
        err = static_cast<int>(::GetLastError());
    if (!h.Close() && err == 0)
        err = static_cast<int>(::GetLastError());
    return err;
}

bool file_replace_sys::FolderRefuses(int err) {
    return err == ERROR_ACCESS_DENIED;
}

namespace {

// Whether the existing file may be written: not read-only, not a folder, and open for
// writing by nobody who refuses to share it.
int CheckWritable(const std::wstring& path, DWORD attributes) {
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return ERROR_ACCESS_DENIED;
    THandle h(::CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.Valid() ? 0 : static_cast<int>(::GetLastError());
}

// Writes content to a new file beside path, flushed and closed; its name in tempPath (empty
// when it could not be made). 0 or the error.
int WriteNewFileBeside(const std::string& path, const std::string& content, std::string& tempPath) {
    int err = 0;
    THandle temp(CreateTemp(path, tempPath, err));
    if (!temp.Valid()) {
        tempPath.clear();
        return err;
    }
    err = WriteAll(temp.Get(), content);
    if (err == 0 && !::FlushFileBuffers(temp.Get()))
        err = static_cast<int>(::GetLastError());
    if (!temp.Close() && err == 0)
        err = static_cast<int>(::GetLastError());
    return err;
}

// Gives the file `to` the access list (DACL) of the file `from`; nothing when it cannot be
// read or set (the new file then keeps what its folder gives it).
void CopyAccessRights(const std::wstring& from, const std::wstring& to) {
    DWORD needed = 0;
    ::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0)
        return;
    std::string descriptor(needed, '\0');
    if (::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                           &needed)) {
        ::SetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION, descriptor.data());
    }
}

// Whether the file at path (target, its UTF-16 form) may be replaced; its attributes, or
// INVALID_FILE_ATTRIBUTES when there is none; our stale temporary files beside it removed.
// 0 or the error.
int PrepareReplace(const std::string& path, const std::wstring& target, DWORD& attributes) {
    attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return static_cast<int>(::GetLastError());
    // The file's own attributes and whoever holds it open say whether it may change.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (const int err = CheckWritable(target, attributes); err != 0)
            return err;
    }
    RemoveStaleTemps(path);
    return 0;
}

// The first steps of a replacement: what the old file is, and the new file beside it.
struct TNewFile {
    std::wstring target;  // the path in UTF-16
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    bool hadOld = false;
    bool allowed = false;  // the old file may be replaced
    std::string tempPath;  // the new file, empty when it could not be made
    std::wstring wideTemp;
};

// Checks that path may be replaced (PrepareReplace), then writes content to a new file
// beside it (WriteNewFileBeside); 0 or the error of the step that failed.
int StartReplace(const std::string& path, const std::string& content, TNewFile& next) {
    next.target = Widen(path);
    if (const int err = PrepareReplace(path, next.target, next.attributes); err != 0)
        return err;
    next.allowed = true;
    next.hadOld = next.attributes != INVALID_FILE_ATTRIBUTES;
    const int err = WriteNewFileBeside(path, content, next.tempPath);
    next.wideTemp = Widen(next.tempPath);
    return err;
}

// The attributes that a replaced file keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

int ReplaceFile(const std::string& path, const std::string& content) {
    TNewFile next;
    int err = StartReplace(path, content, next);
    if (!next.allowed)
        return err;
    const std::wstring& target = next.target;
    const std::wstring& wideTemp = next.wideTemp;
    const DWORD attributes = next.attributes;
    const bool hadOld = next.hadOld;
    if (next.tempPath.empty())
        return InPlaceWhereFolderRefuses(err, hadOld, path, content);
    // ReplaceFileW keeps the old file's attributes and security; a rename does the rest.
    if (err == 0 &&
        !(hadOld && ::ReplaceFileW(target.c_str(), wideTemp.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) &&
        !::MoveFileExW(wideTemp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = static_cast<int>(::GetLastError());
    }
    if (err != 0)
        ::DeleteFileW(wideTemp.c_str());
    // The old file's visible attributes stay, whichever way it was replaced.
    if (err == 0 && hadOld && (attributes & kKeptAttributes) != 0)
        ::SetFileAttributesW(target.c_str(), attributes & kKeptAttributes);
    return InPlaceWhereFolderRefuses(err, hadOld, path, content);
}

int ReplaceFileAtOnce(const std::string& path, const std::string& content) {
    TNewFile next;
    int err = StartReplace(path, content, next);
    if (next.tempPath.empty())
        return err;
    const std::wstring& target = next.target;
    const std::wstring& wideTemp = next.wideTemp;
    const DWORD attributes = next.attributes;
    const bool hadOld = next.hadOld;
    // The new file takes the old one's access rights and attributes before its place.
    if (err == 0 && hadOld) {
        CopyAccessRights(target, wideTemp);
        if ((attributes & kKeptAttributes) != 0)
            ::SetFileAttributesW(wideTemp.c_str(), attributes & kKeptAttributes);
    }
    // Someone reading the old file (a name service, an editor) may refuse the rename for a
    // moment: it is tried again for a while, never replaced by writing in place.
    for (int attempt = 0; err == 0; ++attempt) {
        if (::MoveFileExW(wideTemp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        const DWORD failed = ::GetLastError();
        if ((failed != ERROR_ACCESS_DENIED && failed != ERROR_SHARING_VIOLATION) ||
            attempt == kRenameAttempts) {
            err = static_cast<int>(failed);
        } else {
            ::Sleep(kRenamePauseMs);
        }
    }
    if (err != 0)
        ::DeleteFileW(wideTemp.c_str());
    return err;
}

int ReadFilePieces(const std::string& path, const std::function<bool(std::string_view)>& take,
                   bool& opened) {
    opened = false;
    THandle h(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid())
        return static_cast<int>(::GetLastError());
    opened = true;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.Get(), buf, sizeof buf, &n, nullptr))
            return static_cast<int>(::GetLastError());
        if (n == 0 || !take(std::string_view(buf, n)))
            return 0;
    }
}

bool IsMissingFileError(int err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

int CreateIfMissing(const std::string& path) {
    THandle h(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.Valid())
        return 0;
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_EXISTS ? 0 : static_cast<int>(err);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MayWrite(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return CheckWritable(wide, attributes) == 0;
    // A folder: whether a file of ours may be made there (it goes when closed).
    std::string dir = path;
    if (dir.find_last_of("\\/") != dir.size() - 1)
        dir += '\\';
    std::string probe;
    int err = 0;
    const HANDLE h = CreateTemp(dir + ".courlane-probe", probe, err);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(h);
    ::DeleteFileW(Widen(probe).c_str());
    return true;
}

int MakeDirs(const std::string& dir) {
    if (dir.empty())
        return 0;
    const DWORD attributes = ::GetFileAttributesW(Widen(dir).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
    const size_t end = dir.find_last_not_of("\\/");
    if (end == std::string::npos || (end == 1 && dir[1] == ':'))
        return 0;  // a root: only delimiters, or a drive
    const size_t delimiter = dir.find_last_of("\\/", end);
    if (delimiter != std::string::npos && delimiter > 0) {
        const int err = MakeDirs(dir.substr(0, delimiter));
        if (err != 0)
            return err;
    }
    if (!::CreateDirectoryW(Widen(dir.substr(0, end + 1)).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return static_cast<int>(::GetLastError());
    }
    return 0;
}

}  // namespace courlane
