#include "view_texts.h"

#include <utility>

#include "form_rules.h"
#include "local_time.h"
#include "text_util.h"

namespace courlane {

namespace {

// The options window's controls and the keys of their texts.
struct TControlKey {
    const char* control;
    const char* key;
    bool hint;
};
constexpr TControlKey kControlKeys[] = {
    // onglet1: captions
    {"labelport", "DefaultPort", false},
    {"lblStartUP", "ParamStr2", false},
    {"CheckBoxRun", "ParamStr3", false},
    {"LabelSMTP", "LabelSMTP", false},
    {"AutomaticTunnellingMode", "AutomaticTunnellingMode", false},
    {"LabelPortSMTP", "LabelPortSMTP", false},
    {"GroupBox2", "GroupBox2", false},
    {"GroupBox3", "GroupBox3", false},
    {"GroupBox4", "GroupBox4", false},
    {"GroupBox5", "GroupBox5", false},
    {"ForcerSMTPCheckBox", "ForcerSMTPCheckBox", false},
    {"LabelInfoModeServeur", "LabelInfoModeServeur", false},
    {"lblListenIP", "LabelListenIP", false},
    {"lblListenPort", "LabelListenPort", false},
    {"lblParamReboot", "LabelInfoParamReboot", false},
    {"lblLanguage", "lblLanguage", false},
    {"rbFrench", "rbFrench", false},
    {"rbEnglish", "rbEnglish", false},
    // onglet1: hints
    {"CheckBoxRun", "HintAutoStart", true},
    {"ServerIP", "ServerIPHint", true},
    {"ServerPort", "ServerPortHint", true},
    {"ForcerSMTPCheckBox", "ForcerSMTPCheckBoxHint", true},
    // frmMain's buttons (OK keeps its caption in every language)
    {"btnCancel", "btnCancel", false},
    {"btnQuit", "btnQuit", false},
};

constexpr const char* kTabKeys[] = {"Onglet1", "Onglet2"};
constexpr const char* kGridHeaderKeys[] = {"Tab1Header", "Tab2Header", "Tab3Header"};

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// The length in bytes of the well-formed UTF-8 sequence at the start of text, or 0 when it
// starts with a byte that begins none (which the views show as one U+FFFD).
size_t SequenceLength(std::string_view text) {
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

TWindowTexts WindowTexts(const LangTextFn& langText, const std::string& versionLabel,
                         const std::string& programDate) {
    TWindowTexts texts;
    for (const TControlKey& entry : kControlKeys)
        texts.controls.push_back({entry.control, entry.hint, langText(entry.key)});
    for (const char* key : kTabKeys)
        texts.tabs.push_back(langText(key));
    for (const char* key : kGridHeaderKeys)
        texts.gridHeaders.push_back(langText(key));
    texts.versionLabel = versionLabel;
    texts.programDate = programDate;
    return texts;
}

std::string ProgramDateText(std::time_t when, const LangTextFn& langText) {
    const std::tm local = LocalTime(when);
    std::vector<std::string> months(1);  // "MonthNames": twelve names between commas
    for (const char c : langText("MonthNames")) {
        if (c == ',')
            months.emplace_back();
        else
            months.back() += c;
    }
    const auto two = [](int value) {
        std::string digits(value < 10 ? "0" : "");
        digits += std::to_string(value);
        return digits;
    };
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    // The tokens of "ProgramDate", longest first where one begins another.
    const std::pair<std::string_view, std::string> tokens[] = {
        {"MONTH", local.tm_mon >= 0 && static_cast<size_t>(local.tm_mon) < months.size()
                      ? months[local.tm_mon]
                      : two(local.tm_mon + 1)},
        {"YYYY", std::to_string(local.tm_year + 1900)},
        {"HH", two(local.tm_hour)},
        {"mm", two(local.tm_min)},
        {"AP", local.tm_hour < 12 ? "AM" : "PM"},
        {"D", std::to_string(local.tm_mday)},
        {"h", std::to_string(hour12)},
    };
    const std::string format = langText("ProgramDate");
    std::string text;
    for (size_t at = 0; at < format.size();) {
        bool replaced = false;
        for (const auto& [token, value] : tokens) {
            if (std::string_view(format).substr(at, token.size()) == token) {
                text += value;
                at += token.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += format[at++];
    }
    return text;
}

std::string VersionText(const std::optional<TProgramVersion>& version) {
    return version ? FileVersionText(version->text, version->numbers) : std::string();
}

std::string VersionLabel(const std::optional<TProgramVersion>& version) {
    return "Version :" + VersionText(version);
}

size_t Utf16Units(std::string_view text) {
    size_t units = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(text.substr(at));
        at += length == 0 ? 1 : length;  // a stray byte is one character
        units += length == 4 ? 2 : 1;    // beyond the 16-bit plane: a pair
    }
    return units;
}

std::string FitUtf16Units(const std::string& text, size_t maxUnits) {
    if (maxUnits == 0)
        return {};
    size_t units = 0;  // UTF-16 units of the characters before at
    size_t cut = 0;    // where the text is cut if it is too long: after maxUnits - 1
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(std::string_view(text).substr(at));
        const size_t step = length == 0 ? 1 : length;  // a stray byte is one character
        units += length == 4 ? 2 : 1;                  // beyond the 16-bit plane: a pair
        if (units > maxUnits)
            return text.substr(0, cut) + kEllipsis;
        at += step;
        if (units <= maxUnits - 1)
            cut = at;
    }
    return text;
}

std::string StatusLineShown(const std::string& line) {
    return FitUtf16Units(VisibleBytes(line), kStatusLineUnits);
}

std::string IconHint(const std::string& hint) {
    return hint.substr(0, hint.find('|'));
}

}  // namespace courlane
