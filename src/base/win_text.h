// Text at the edge of the Win32 calls: the core's UTF-8 against the system's UTF-16, and
// the system's own texts for its error codes. Windows only.
#pragma once

#include <string>

namespace courlane {

// UTF-8 text as UTF-16 for a wide Win32 call; invalid bytes become U+FFFD.
std::wstring Widen(const std::string& text);

// UTF-16 text from a Win32 call as UTF-8.
std::string Narrow(const std::wstring& text);

// The system's text for a Win32 error code, without its line end; the number when the
// system has no text for it.
std::string SystemErrorText(unsigned long code);

}  // namespace courlane
