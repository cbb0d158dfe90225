/*
 * Reads a file's Windows version resource. It first gets the block's size, then the whole block,
 * then queries the fixed four-part number and the first translation's FileVersion string out of
 * that block. ProgramVersion applies it to the running program's own file.
 */
#include <windows.h>

#include <cwchar>
#include <vector>

#include "program_file.h"
#include "program_version.h"
#include "wide_text.h"

namespace courlane {

std::optional<TProgramVersion> ProgramVersion() {
    return FileVersion(ProgramFile());
}

std::optional<TProgramVersion> FileVersion(const std::string& path) {
    const std::wstring file = Widen(path);
    DWORD ignored = 0;
    // A size of zero means there is no resource or the file is unreadable. The second output is
    // not used.
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return std::nullopt;
    TProgramVersion version;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The fixed info is used only when present and of full size; otherwise the numbers stay
    // 0.0.0.0.
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
        length >= sizeof *fixed) {
        // Each 32-bit half packs two numbers: dwFileVersionMS 0x00020005 gives major 2 and minor
        // 5.
        version.numbers[0] = HIWORD(fixed->dwFileVersionMS);
        version.numbers[1] = LOWORD(fixed->dwFileVersionMS);
        version.numbers[2] = HIWORD(fixed->dwFileVersionLS);
        version.numbers[3] = LOWORD(fixed->dwFileVersionLS);
    }
    struct TTranslation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    // Without a translation table, the numbers are still returned, with empty text.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof *translation)
        return version;
    wchar_t query[64];
    // The language and code page form an eight-hex-digit key: 0x0409 and 0x04b0 give "040904b0".
    swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation->language,
             translation->codePage);
    wchar_t* text = nullptr;
    if (VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&text), &length) && text &&
        length > 0)
        version.text = Narrow(std::wstring(text, wcsnlen(text, length)));
    return version;
}

}  // namespace courlane
