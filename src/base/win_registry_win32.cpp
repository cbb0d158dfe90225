/*
 * Reads a registry string value in two queries. The first gets its type and size; the second reads
 * into a buffer of that size plus one unit. The UTF-16 data is then converted to UTF-8.
 */
#include <windows.h>
#include <algorithm>

#include "win_registry.h"
#include "win_text.h"

namespace courlane {

long ReadRegistryText(void* key, const std::string& name, std::string& text) {
    text.clear();
    const HKEY hkey = static_cast<HKEY>(key);
    const std::wstring wideName = Widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // A null data pointer asks only for the type and the byte size.
    LSTATUS rc = ::RegQueryValueExW(hkey, wideName.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    // Room for a final NUL that the data may lack.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    // The size passed now is the buffer's own size, extra unit included.
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = ::RegQueryValueExW(hkey, wideName.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc != ERROR_SUCCESS)
        return rc;  // changed between the two calls: read as a failure
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    // The extra unit makes sure find meets a NUL. Example: 10 bytes holding "ab" and a NUL make 5
    // units, cut at index 2.
    data.resize(std::min<size_t>(size / sizeof(wchar_t), data.find(L'\0')));
    text = Narrow(data);
    return ERROR_SUCCESS;
}

}  // namespace courlane
