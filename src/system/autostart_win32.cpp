#include <windows.h>

#include "autostart.h"
#include "system_error_text.h"
#include "text_util.h"
#include "wide_text.h"
#include "win_registry.h"

namespace courlane {

namespace {

// Opens the key under HKEY_CURRENT_USER, creating it when missing; 0 or the error.
LSTATUS OpenRunKey(const std::string& keyPath, REGSAM access, HKEY& key) {
    return ::RegCreateKeyExW(HKEY_CURRENT_USER, Widen(keyPath).c_str(), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
}

}  // namespace

std::string AutoStartDir() {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

bool IsAutoStartOn(const std::string& valueName, const std::string& autostartDir) {
    HKEY key = nullptr;
    if (OpenRunKey(autostartDir, KEY_QUERY_VALUE, key) != ERROR_SUCCESS)
        return false;
    std::string data;
    const long rc = ReadRegistryText(key, valueName, data);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    // The path quoted, as it is written, or bare, as it was before: on when it names something.
    std::string command = Trim(data);
    if (command.size() >= 2 && command.front() == '"' && command.back() == '"')
        command = Trim(command.substr(1, command.size() - 2));
    return !command.empty();
}

bool SetAutoStart(bool on, const std::string& valueName, const std::string& command,
                  const std::string& autostartDir, const TMessageFn& showMessage) {
    // Quoted, so that the shell never reads a path with a blank ("C:\Program Files\...") as a
    // shorter program ("C:\Program.exe") followed by arguments.
    const std::wstring data = Widen(on ? "\"" + command + "\"" : std::string());
    HKEY key = nullptr;
    LSTATUS rc = OpenRunKey(autostartDir, KEY_SET_VALUE, key);
    if (rc == ERROR_SUCCESS) {
        rc = ::RegSetValueExW(key, Widen(valueName).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    if (rc == ERROR_SUCCESS)
        return true;
    showMessage("Cannot write the value " + valueName + " of HKEY_CURRENT_USER\\" + autostartDir +
                ": " + OsErrorText(static_cast<int>(rc)));
    return false;
}

}  // namespace courlane
