#include "hosts_alias.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "file_replace.h"

namespace courlane {

namespace {

const char kMarker[] = "courlane";

// Splits at CR, LF or CR LF; a last line without a line end counts.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Creates an empty file at path unless something is there already; 0 or the errno.
int CreateIfMissing(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

}  // namespace

std::string GetWindowsFamily() {
    return std::string();
}

std::string HostsFilePath() {
    return "/etc/hosts";
}

bool SetHostsAlias(const std::string& address, const std::string& hostsPath,
                   const TMessageFn& showMessage, const TLangFn& langText) {
    std::string text;
    if (CreateIfMissing(hostsPath) != 0 || ReadWholeFile(hostsPath, text) != 0) {
        showMessage(langText("HostError1") + "\r\n" + hostsPath);
        return false;
    }
    std::vector<std::string> lines = SplitLines(text);
    const std::string aliasLine = address + '\t' + kMarker;
    bool found = false;
    for (std::string& line : lines) {
        if (line.find(kMarker) == std::string::npos)
            continue;
        if (line.compare(0, address.size(), address) == 0)
            return true;  // already right
        line = aliasLine;
        found = true;
        break;
    }
    if (!found)
        lines.push_back(aliasLine);

    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    TReplaceOptions options;
    options.keepOwner = true;
    options.inPlaceOnBusy = true;  // a hosts file bind-mounted into a container
    return ReplaceFile(hostsPath, out, options) == 0;
}

}  // namespace courlane
