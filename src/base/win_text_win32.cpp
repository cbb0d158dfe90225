/*
 * Converts between UTF-8 and UTF-16 for the wide Win32 calls, and turns Win32 error codes into the
 * system's message text. Each conversion asks for the length first, then fills a string of that
 * length.
 */
#include "win_text.h"

#include <windows.h>

namespace courlane {

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                          nullptr, nullptr);
    return narrow;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // FormatMessageW allocates the buffer itself and stores its address through the pointer passed
    // in place of a buffer, which is why &buffer is cast.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    // The allocated buffer is released with LocalFree whether or not any text was copied from it.
    if (buffer != nullptr)
        ::LocalFree(buffer);
    // System messages end in a line end and sometimes a blank. These are cut so the text stays on
    // one line.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    // When the system has no text, the result is the code itself, as in "error 1234".
    return text.empty() ? "error " + std::to_string(code) : Narrow(text);
}

}  // namespace courlane
