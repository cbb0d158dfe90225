#include "command_line_answer.h"

#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "command_line.h"
#include "handle_write_win32.h"
#include "wide_text.h"

namespace courlane {

namespace {

// The arguments after the program's name, in UTF-8.
std::vector<std::string> ProcessArguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; list != nullptr && i < count; ++i)
        args.push_back(Narrow(list[i]));
    LocalFree(list);
    return args;
}

// Text with CR LF line ends, as Windows programs read it.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Writes all of text to a console (in UTF-16, whatever its code page) or to a file or pipe
// (in UTF-8); false when nothing could be written there.
bool WriteAll(HANDLE handle, const std::string& text) {
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Widen(text);
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                             nullptr) != FALSE;
    }
    return WriteWholeHandle(handle, text);
}

// A standard handle that the starter gave: a file, a pipe, or a console this process is
// attached to (a graphical program has none of its own).
bool IsUsable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    DWORD mode = 0;
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ||
           (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

// Writes to the console of the parent process, when it has one.
bool WriteToParentConsole(const std::string& text) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const bool written = console != INVALID_HANDLE_VALUE && WriteAll(console, text);
    if (console != INVALID_HANDLE_VALUE)
        CloseHandle(console);
    FreeConsole();
    return written;
}

void Show(const TCommandLineAnswer& answer) {
    const std::string text = WithCrLf(answer.text);
    const HANDLE standard = GetStdHandle(answer.isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (IsUsable(standard) && WriteAll(standard, text))
        return;
    if (WriteToParentConsole(text))
        return;
    std::string boxText = text;  // its last line break would be an empty line in the box
    while (!boxText.empty() && (boxText.back() == '\n' || boxText.back() == '\r'))
        boxText.pop_back();
    MessageBoxW(nullptr, Widen(boxText).c_str(), L"Courlane",
                MB_OK | (answer.isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

std::optional<int> AnswerProcessCommandLine(bool french, const std::string& version) {
    const auto answer = AnswerCommandLine(ProcessArguments(), french, version);
    if (!answer)
        return std::nullopt;
    Show(*answer);
    return answer->exitCode;
}

}  // namespace courlane
