// UTF-8 text of the core to the UTF-16 of the Win32 calls and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace courlane {

// The UTF-16 form of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view text);
// The UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

// At most units UTF-16 units of text, never half of a surrogate pair.
std::wstring_view FitUtf16(std::wstring_view text, size_t units);

// Copies UTF-8 text into a fixed field of a Win32 structure (size units with its terminating
// nul), cut at a character's boundary when it does not fit.
void CopyToField(std::string_view text, wchar_t* field, size_t size);

template <size_t N>
void CopyToField(std::string_view text, wchar_t (&field)[N]) {
    CopyToField(text, field, N);
}

}  // namespace courlane
