// The installer's hand on the hosts file: adds the alias line when no line names courlane,
// or takes back the line the installation added, and replaces the file in one step (a new
// file beside it, then a rename over it), so that whatever stops the setup midway leaves
// the old file or the new one, whole, with its attributes.
//
//   courlane-hosts.exe add|remove <hosts file> <address>
//
// Exit code: 0 the file was written; 1 nothing to do (the line is right already, or there
// is no line to take back); 2 another address has the name (left alone); 3 a wrong command
// line; 0x10000 plus the system's error number when reading or writing failed.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

#include "file_replace.h"
#include "file_replace_win32.h"
#include "hosts_alias.h"
#include "text_encoding.h"
#include "wide_text.h"

namespace {

constexpr int kWritten = 0;
constexpr int kNothingToDo = 1;
constexpr int kOtherAddress = 2;
constexpr int kUsage = 3;
constexpr int kFailed = 0x10000;

int Edit(const std::string& command, const std::string& path, const std::string& address) {
    using namespace courlane;
    std::string text, out;
    int err = ReadWholeFile(path, text);
    if (IsMissingFileError(err) && command == "add")
        err = MakeDirs(FolderOf(path));
    else if (IsMissingFileError(err))
        return kNothingToDo;
    if (err != 0)
        return kFailed + err;
    // The lines are edited as text, and written back in the file's own encoding (an editor's
    // UTF-8 mark or UTF-16); a file that is not whole text is left as it is.
    std::string decoded;
    TTextEncoding encoding = TTextEncoding::Plain;
    if (!DecodeText(text, decoded, encoding))
        return kFailed + ERROR_INVALID_DATA;
    text = std::move(decoded);
    if (command == "add") {
        switch (AppendAliasLine(text, address, out)) {
            case TInstallAlias::kRight:
                return kNothingToDo;
            case TInstallAlias::kOther:
                return kOtherAddress;
            case TInstallAlias::kAdded:
                break;
        }
    } else if (!RemoveExactLine(text, AliasLine(address), out)) {
        return kNothingToDo;
    }
    std::string bytes;
    if (!EncodeText(out, encoding, bytes))
        return kFailed + ERROR_INVALID_DATA;
    err = ReplaceFileAtOnce(path, bytes);
    return err == 0 ? kWritten : kFailed + err;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4)
        return kUsage;
    const std::string command = courlane::Narrow(argv[1]);
    if (command != "add" && command != "remove")
        return kUsage;
    return Edit(command, courlane::Narrow(argv[2]), courlane::Narrow(argv[3]));
}
