#include "settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "file_replace.h"
#include "text_util.h"

namespace courlane {

namespace {

// Appends the line of node and those of its subtree, children in name order.
void WriteSubtree(const TDataNode& node, const std::string& prefix, std::string& out) {
    out += prefix;
    out += node.Name();
    out += '=';
    out += node.Value();
    out += "\r\n";
    const std::string childPrefix = prefix + node.Name() + node.Separator();
    for (int i = 0; i < node.Count(); ++i)
        WriteSubtree(*node.GetChild(i), childPrefix, out);
}

// Applies one line of the file to root.
void ApplyLine(TDataNode& root, const std::string& raw) {
    const std::string line = Trim(raw);
    if (line.empty())
        return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        root.WriteValue(line, std::string());
    } else {
        root.WriteValue(line.substr(0, eq), line.substr(eq + 1));
    }
}

}  // namespace

void SaveToFile(const TDataNode& root, const std::string& fileName) {
    std::string content;
    for (int i = 0; i < root.Count(); ++i)
        WriteSubtree(*root.GetChild(i), std::string(), content);
    const int err = ReplaceFile(fileName, content);
    if (err != 0) {
        throw ESettingsFileError(FileErrorText("Cannot write", fileName, err), err, false);
    }
}

void LoadFromFile(TDataNode& root, const std::string& fileName) {
    root.Clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw ESettingsFileError(FileErrorText("Cannot open", fileName, err), err, false);
    }

    std::string line;
    bool skipLf = false;  // the previous byte was a CR
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw ESettingsFileError(FileErrorText("Cannot read", fileName, err), err, true);
        }
        if (n == 0)
            break;
        bool eof = false;
        for (ssize_t i = 0; i < n && !eof; ++i) {
            const char c = buf[i];
            const bool wasCr = skipLf;
            skipLf = false;
            if (c == '\n' && wasCr)
                continue;
            if (c == 26) {
                eof = true;
            } else if (c == '\r') {
                ApplyLine(root, line);
                line.clear();
                skipLf = true;
            } else {
                line += c;
            }
        }
        if (eof)
            break;
    }
    ::close(fd);
    ApplyLine(root, line);  // the last line needs no line end
}

std::string DirWithDelimiter(const std::string& dir) {
    if (dir.empty() || dir.back() == '/')
        return dir;
    return dir + '/';
}

std::string GetSettingsDir(const std::string& exeDir, const std::string& installPath,
                           const std::string& userConfigDir) {
    if (!installPath.empty())
        return DirWithDelimiter(installPath);
    if (!exeDir.empty() && ::access(exeDir.c_str(), W_OK) == 0)
        return DirWithDelimiter(exeDir);
    MakeDirs(userConfigDir);  // a failure shows later, as a failed load or save
    return DirWithDelimiter(userConfigDir);
}

bool TSettingsStore::Load(TDataNode& tree, const std::string& fileName) {
    try {
        LoadFromFile(tree, fileName);
        partial_ = false;
        return true;
    } catch (const ESettingsFileError& e) {
        // A missing file is a first start; any other failure may have lost settings.
        partial_ = e.Opened() || (e.Errno() != ENOENT && e.Errno() != ENOTDIR);
        return false;
    }
}

bool TSettingsStore::Save(const TDataNode& tree, const std::string& fileName) {
    if (partial_)
        return false;
    try {
        SaveToFile(tree, fileName);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace courlane
