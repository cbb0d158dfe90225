// UTF-8 text of the core to and from the UTF-16 text of the Win32 calls.
#pragma once

#include <string>

namespace courlane {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace courlane
