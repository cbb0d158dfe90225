/*
 * Keeps the Linux logon entry as a desktop file in the autostart folder. SetAutoStart writes the
 * whole file, using EntryValue for TryExec and ExecArgument for Exec. IsAutoStartOn parses the
 * file back and reads only the Exec and Hidden keys of its "[Desktop Entry]" group.
 */
#include "autostart_unix.h"
#include "autostart.h"

#include "file_replace.h"
#include "folder_path.h"
#include "text_util.h"
#include "user_folders.h"

namespace courlane {

namespace {

std::string EntryPath(const std::string& valueName, const std::string& autostartDir) {
    return DirWithDelimiter(autostartDir) + valueName + ".desktop";
}

}  // namespace

std::string AutoStartDir() {
    return XdgUserDir("XDG_CONFIG_HOME", ".config") + "/autostart";
}

std::string ExecArgument(const std::string& command) {
    // If any of these characters appears, the whole command is put in double quotes and '"', '`',
    // '$' and '\' inside it get a backslash. For example, "/opt/my app" becomes "\"/opt/my app\"".
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = command.find_first_of(kReserved) != std::string::npos;
    std::string arg;
    if (quote)
        arg += '"';
    for (char c : command) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            arg += '\\';
        // Percent signs are doubled whether or not the command is quoted, so "50%" becomes "50%%".
        if (c == '%')
            arg += '%';  // a lone % would start a field code
        arg += c;
    }
    if (quote)
        arg += '"';
    // The string escapes of a value apply on top of the quoting.
    return EntryValue(arg);
}

// Only these four characters are escaped; every other byte is kept as it is.
std::string EntryValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

bool IsAutoStartOn(const std::string& valueName, const std::string& autostartDir) {
    std::string text;
    if (ReadWholeFile(EntryPath(valueName, autostartDir), text) != 0)
        return false;
    bool inEntry = false;
    std::string exec;
    bool hidden = false;
    for (const std::string& raw : TextLines(text)) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // A later group header ends the entry, so keys in other groups are ignored.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inEntry || eq == std::string::npos)
            continue;
        const std::string key = Trim(std::string_view(line).substr(0, eq));
        const std::string value = Trim(std::string_view(line).substr(eq + 1));
        // If a key appears more than once, its last line wins.
        if (key == "Exec")
            exec = value;
        if (key == "Hidden")
            hidden = value == "true";
    }
    // The off entry written below has an empty Exec and Hidden=true, so it reads as off on both
    // counts.
    return !exec.empty() && !hidden;
}

bool SetAutoStart(bool on, const std::string& valueName, const std::string& command,
                  const std::string& autostartDir, const TMessageFn& showMessage) {
    const std::string path = EntryPath(valueName, autostartDir);
    std::string text = "[Desktop Entry]\nType=Application\nName=Courlane\n";
    // TryExec makes a session skip the entry once the program is gone, instead of failing.
    text += on ? "TryExec=" + EntryValue(command) + "\nExec=" + ExecArgument(command) + "\n"
               : "Exec=\nHidden=true\n";
    // The folder is created first, so a missing autostart folder is not an error; a failure of
    // either step is shown with the entry's path.
    int err = MakeDirs(autostartDir);
    if (err == 0)
        err = ReplaceFile(path, text);
    if (err == 0)
        return true;
    showMessage(FileErrorText("Cannot write", path, err));
    return false;
}

}  // namespace courlane
