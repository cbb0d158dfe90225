/*
 * Turns a free-form name into one key segment and back, and applies the defaults and the language
 * choice to a loaded tree. Escaping the separator and '=' lets a name such as a connection name
 * sit inside a "path=value" line as a single segment.
 */
#include "settings_keys.h"

#include "text_util.h"

namespace courlane {

std::string EncodeKeyName(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    // Blanks count as leading or trailing up to the first and after the last other byte.
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool edgeBlank =
            byte == ' ' && (first == std::string_view::npos || i < first || i > last);
        // Escaping '%' itself keeps decoding exact: the name "%41" becomes "%2541" and decodes
        // back to "%41".
        if (byte < 32 || byte == 127 || byte == '.' || byte == '=' || byte == '%' || edgeBlank) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string DecodeKeyName(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (size_t i = 0; i < segment.size(); ++i) {
        // Two bytes must follow the '%', so a trailing "%4" is kept as it is.
        if (segment[i] == '%' && i + 2 < segment.size()) {
            const int high = HexDigit(segment[i + 1]);
            const int low = HexDigit(segment[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += segment[i];
    }
    return out;
}

void ApplyLoadDefaults(TDataNode& tree) {
    if (tree.ReadValue(kListenAddr).empty())
        tree.WriteValue(kListenAddr, "127.0.0.1");
    if (tree.ReadValue(kListenPort).empty())
        tree.WriteValue(kListenPort, "25");
    const std::string direct = tree.ReadValue(kDirectMode);
    // The comparison ignores letter case, so a stored "true" is kept as it is.
    if (!SameText(direct, "TRUE") && !SameText(direct, "FALSE"))
        tree.WriteValue(kDirectMode, "TRUE");
}

std::string ChooseLanguage(TDataNode& tree, bool systemIsFrench) {
    const std::string stored = tree.ReadValue(kLanguage);
    if (SameText(stored, "FR"))
        return "FR";
    if (SameText(stored, "US"))
        return "US";
    // The value is written back, so the next load finds a stored choice and no longer follows the
    // system.
    const std::string language = systemIsFrench ? "FR" : "US";
    tree.WriteValue(kLanguage, language);
    return language;
}

}  // namespace courlane
