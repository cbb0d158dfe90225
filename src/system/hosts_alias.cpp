#include "hosts_alias.h"

#include <vector>

#include "file_replace.h"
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
        if (Fields(line).front() == address)
            return false;  // already right
        line = aliasLine;
        found = true;
        break;
    }
    if (!found)
        lines.push_back(aliasLine);
    out.clear();
    for (const std::string& line : lines)
        out += line + "\r\n";
    return true;
}

std::string HostsNameOf(const std::string& text, const std::string& address) {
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
    if (!IsDottedIPv4(address))
        return true;
    std::string text, out;
    const int err = ReadWholeFile(hostsPath, text);
    if (IsMissingFileError(err))
        return MayWrite(FolderOf(hostsPath));
    if (err == 0 && !AliasHostsText(text, address, out))
        return true;  // the line is right already
    return MayWrite(hostsPath);
}

bool SetHostsAlias(const std::string& address, const std::string& hostsPath,
                   const TMessageFn& showMessage, const TLangFn& langText) {
    if (!IsDottedIPv4(address))
        return false;  // never a line built from anything else
    std::string text;
    if (CreateIfMissing(hostsPath) != 0 || ReadWholeFile(hostsPath, text) != 0) {
        showMessage(langText("HostError1") + "\r\n" + hostsPath);
        return false;
    }
    std::string out;
    if (!AliasHostsText(text, address, out))
        return true;
    return ReplaceFile(hostsPath, out) == 0;
}

}  // namespace courlane
