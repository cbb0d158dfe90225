/*
 * Manages one hosts line that maps an address to the marker name. Bytes are decoded, the first
 * line carrying the marker as a name is kept, replaced or appended, and the text is encoded back
 * in its own encoding. AliasCanFollow predicts whether SetHostsAlias could succeed without writing
 * anything. AppendAliasLine and RemoveExactLine work on text in place, keeping every other line
 * and its line ends.
 */
#include "hosts_alias.h"

#include <vector>

#include "file_replace.h"
#include "text_encoding.h"
#include "text_util.h"

namespace courlane {

namespace {

const char kMarker[] = "courlane";

// The blanks that separate the fields of a hosts line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The fields of a hosts line before any "#".
std::vector<std::string_view> Fields(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

bool IsAliasLine(std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    // The search starts at index 1 because the first field is the address and never counts as the
    // marker.
    for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i] == kMarker)
            return true;
    }
    return false;
}

bool AliasHostsText(const std::string& text, const std::string& address, std::string& out) {
    std::vector<std::string> lines = TextLines(text);
    const std::string aliasLine = AliasLine(address);
    bool found = false;
    for (std::string& line : lines) {
        if (!IsAliasLine(line))
            continue;
        // Only the first alias line is looked at; if its address already matches, the text is left
        // alone.
        if (Fields(line).front() == address)
            return false;  // already right
        line = aliasLine;
        found = true;
        break;
    }
    if (!found)
        lines.push_back(aliasLine);
    out.clear();
    // Every line is written back with CR LF, whatever line ends the file used before.
    for (const std::string& line : lines)
        out += line + "\r\n";
    return true;
}

THostsChange AliasHostsBytes(const std::string& bytes, const std::string& address,
                             std::string& out) {
    std::string text, changed;
    TTextEncoding encoding = TTextEncoding::Plain;
    // Bytes that do not decode, such as UTF-16 ending in half a character, are reported as
    // unreadable and never rewritten.
    if (!DecodeText(bytes, text, encoding))
        return THostsChange::Unreadable;
    if (!AliasHostsText(text, address, changed))
        return THostsChange::None;
    // The text came from these bytes and gained an ASCII line: it fits their encoding.
    return EncodeText(changed, encoding, out) ? THostsChange::Rewrite : THostsChange::Unreadable;
}

namespace {

// Calls take with each line of text (without its end), its offset and the offset after its
// end, until take gives true.
template <typename Take>
void EachLine(std::string_view text, Take take) {
    size_t start = 0;
    while (start < text.size()) {
        // A CR, an LF or a CR LF each end a line. For "a\r\nb", the first line is "a" with next at
        // 3, and the second is "b" with next at 4.
        size_t end = text.find_first_of("\r\n", start);
        size_t next = end;
        if (end == std::string_view::npos) {
            end = next = text.size();
        } else {
            next = end + 1;
            if (text[end] == '\r' && next < text.size() && text[next] == '\n')
                ++next;
        }
        if (take(text.substr(start, end - start), start, next))
            return;
        start = next;
    }
}

}  // namespace

TInstallAlias AppendAliasLine(const std::string& text, const std::string& address,
                              std::string& out) {
    std::string_view alias;
    EachLine(text, [&](std::string_view line, size_t, size_t) {
        if (IsAliasLine(line))
            alias = line;
        // The walk stops at the first alias line found.
        return !alias.empty();
    });
    if (!alias.empty())
        return Fields(alias).front() == address ? TInstallAlias::kRight : TInstallAlias::kOther;
    out = text;
    // A line end is added only when the text does not already end with one, so the alias gets its
    // own line; empty text gets just the alias line.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r')
        out += "\r\n";
    out += AliasLine(address) + "\r\n";
    return TInstallAlias::kAdded;
}

bool RemoveExactLine(const std::string& text, std::string_view line, std::string& out) {
    bool found = false;
    EachLine(text, [&](std::string_view each, size_t start, size_t next) {
        if (each != line)
            return false;
        // The line is cut out together with its line end, and only the first exact match is
        // removed.
        out = text.substr(0, start) + text.substr(next);
        found = true;
        return true;
    });
    return found;
}

std::string HostsNameOf(const std::string& bytes, const std::string& address) {
    std::string text;
    TTextEncoding encoding = TTextEncoding::Plain;
    if (!DecodeText(bytes, text, encoding))
        return {};  // half a character at the end: not text this program reads
    for (const std::string& line : TextLines(text)) {
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() >= 2 && fields.front() == address)
            return std::string(fields[1]);
    }
    return {};
}

std::string AliasLine(const std::string& address) {
    return address + '\t' + kMarker;
}

bool AliasCanFollow(const std::string& address, const std::string& hostsPath) {
    // For any other address this gives true without reading the file, and SetHostsAlias writes
    // nothing for it.
    if (!IsDottedIPv4(address))
        return true;
    std::string text, out;
    const int err = ReadWholeFile(hostsPath, text);
    // A missing file can be created, so the question becomes whether its folder can be written.
    if (IsMissingFileError(err))
        return MayWrite(FolderOf(hostsPath));
    const THostsChange change =
        err == 0 ? AliasHostsBytes(text, address, out) : THostsChange::Rewrite;
    if (change == THostsChange::None)
        return true;  // the line is right already
    return change == THostsChange::Rewrite && MayWrite(hostsPath);
}

bool SetHostsAlias(const std::string& address, const std::string& hostsPath,
                   const TMessageFn& showMessage, const TLangFn& langText) {
    if (!IsDottedIPv4(address))
        return false;  // never a line built from anything else
    std::string bytes, out;
    THostsChange change = THostsChange::Unreadable;
    // If either creating or reading the file fails, the change stays Unreadable and the error is
    // shown.
    if (CreateIfMissing(hostsPath) == 0 && ReadWholeFile(hostsPath, bytes) == 0)
        change = AliasHostsBytes(bytes, address, out);
    if (change == THostsChange::Unreadable) {
        showMessage(langText("HostError1") + "\r\n" + hostsPath);
        return false;
    }
    // When the line is already right, this gives true without writing the file.
    return change == THostsChange::None || ReplaceFile(hostsPath, out) == 0;
}

}  // namespace courlane
