/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, measuring first and then
 * filling, and fits wide text into fixed fields without splitting a surrogate pair. CopyToField
 * chains Widen and FitUtf16.
 */
#include "wide_text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace courlane {

std::wstring Widen(std::string_view text) {
    // Empty text, and text too long for the calls' int length, give an empty result.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    // This first call has no buffer, so it only counts the units needed.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

std::wstring_view FitUtf16(std::wstring_view text, size_t units) {
    if (text.size() <= units)
        return text;
    // A high surrogate at the cut would lose its low half: leave the pair out whole.
    if (units > 0 && IS_HIGH_SURROGATE(text[units - 1]))
        --units;
    // Example: five units with a high surrogate at index 2, cut to 3 units, give the first two
    // units.
    return text.substr(0, units);
}

void CopyToField(std::string_view text, wchar_t* field, size_t size) {
    // With no room even for the nul, the field is left untouched.
    if (size == 0)
        return;
    const std::wstring wide = Widen(text);
    // One unit of size is held back for the terminating nul written below.
    const std::wstring_view fitted = FitUtf16(wide, size - 1);
    std::copy(fitted.begin(), fitted.end(), field);
    field[fitted.size()] = L'\0';
}

}  // namespace courlane
