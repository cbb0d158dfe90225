#include <windows.h>

#include "system_error_text.h"
#include "system_error_text_win32.h"
#include "wide_text.h"

namespace courlane {

namespace {

// The system's message for err in one language; empty when it has none there.
std::wstring SystemMessage(DWORD err, LANGID language) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    LocalFree(text);
    return message;
}

}  // namespace

std::string OsErrorTextIn(int err, std::initializer_list<unsigned short> languages) {
    std::wstring message;
    for (const LANGID language : languages) {
        message = SystemMessage(static_cast<DWORD>(err), language);
        if (!message.empty())
            break;
    }
    // One line, as strerror gives: each line break inside a message becomes one blank, and the
    // full stop and line break at its end go.
    std::string result;
    for (const char c : Narrow(message)) {
        if (c != '\r' && c != '\n')
            result += c;
        else if (!result.empty() && result.back() != ' ')
            result += ' ';
    }
    while (!result.empty() && (result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "Unknown error " + std::to_string(err) : result;
}

std::string OsErrorText(int err) {
    // The user's language, then the system's; 0 last, the system's own order (which ends in
    // English), rather than a number without words.
    return OsErrorTextIn(err, {GetUserDefaultUILanguage(), GetSystemDefaultUILanguage(), 0});
}

}  // namespace courlane
