#include "settings_file.h"

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "file_replace.h"
#include "folder_path.h"
#include "text_util.h"

namespace courlane {

namespace {

// The number of names in key.
size_t KeyDepth(std::string_view key, char separator) {
    size_t depth = 1;
    for (const char c : key)
        depth += c == separator ? 1 : 0;
    return depth;
}

}  // namespace

bool TSettingsReader::Feed(std::string_view piece) {
    for (const char c : piece) {
        if (ended_)
            break;
        const bool afterCr = afterCr_;
        afterCr_ = false;
        if (c == '\n' && afterCr)
            continue;  // the LF of a CR LF
        if (c == 26) {
            ended_ = true;
        } else if (c == '\r' || c == '\n') {
            ApplyLine();
            afterCr_ = c == '\r';
        } else {
            line_ += c;
        }
    }
    return !ended_;
}

void TSettingsReader::Finish() {
    ApplyLine();
}

void TSettingsReader::ApplyLine() {
    const std::string line = Trim(line_);
    line_.clear();
    if (line.empty())
        return;
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    if (KeyDepth(key, root_.Separator()) > static_cast<size_t>(kMaxKeyDepth)) {
        ++tooDeep_;
        return;
    }
    root_.WriteValue(key, eq == std::string::npos ? std::string() : line.substr(eq + 1));
}

std::string SettingsText(const TDataNode& root) {
    // Depth first with a stack of its own; path holds the names down to the node.
    struct TFrame {
        const TDataNode* node;  // whose children are being written
        int next;               // the next child to write
        size_t pathLength;      // the length of path up to the node's children
    };
    std::string out;
    std::string path;
    std::vector<TFrame> stack{{&root, 0, 0}};
    while (!stack.empty()) {
        TFrame& frame = stack.back();
        if (frame.next == frame.node->Count()) {
            stack.pop_back();
            continue;
        }
        const TDataNode& child = *frame.node->GetChild(frame.next++);
        path.resize(frame.pathLength);
        path += child.Name();
        out += path;
        out += '=';
        out += child.Value();
        out += "\r\n";
        path += child.Separator();
        stack.push_back({&child, 0, path.size()});
    }
    return out;
}

void SaveToFile(const TDataNode& root, const std::string& fileName) {
    const int err = ReplaceFile(fileName, SettingsText(root));
    if (err != 0) {
        throw ESettingsFileError(FileErrorText("Cannot write", fileName, err), err, false);
    }
}

void LoadFromFile(TDataNode& root, const std::string& fileName) {
    root.Clear();
    TSettingsReader reader(root);
    bool opened = false;
    const int err = ReadFilePieces(
        fileName, [&reader](std::string_view piece) { return reader.Feed(piece); }, opened);
    if (err != 0) {
        throw ESettingsFileError(
            FileErrorText(opened ? "Cannot read" : "Cannot open", fileName, err), err, opened);
    }
    reader.Finish();
    if (reader.TooDeep() > 0) {
        throw ESettingsFileError(
            "Cannot read " + fileName + ": " + std::to_string(reader.TooDeep()) +
                " key(s) nested deeper than " + std::to_string(kMaxKeyDepth) + " names left out",
            EOVERFLOW, true);
    }
}

std::string GetSettingsDir(const std::string& exeDir, const std::string& installPath,
                           const std::string& userConfigDir) {
    if (!installPath.empty())
        return DirWithDelimiter(installPath);
    if (!exeDir.empty() && MayWrite(exeDir))
        return DirWithDelimiter(exeDir);
    MakeDirs(userConfigDir);  // a failure shows later, as a failed load or save
    return DirWithDelimiter(userConfigDir);
}

bool TSettingsStore::Load(TDataNode& tree, const std::string& fileName) {
    try {
        LoadFromFile(tree, fileName);
        partial_ = false;
        lastError_.clear();
        return true;
    } catch (const ESettingsFileError& e) {
        // A missing file is a first start; any other failure may have lost settings.
        partial_ = e.Opened() || !IsMissingFileError(e.Errno());
        loadError_ = partial_ ? e.what() : "";
        lastError_ = e.what();
        return false;
    }
}

bool TSettingsStore::Save(const TDataNode& tree, const std::string& fileName) {
    if (partial_) {
        lastError_ = "Not saved while the settings are read only in part (" + loadError_ + ")";
        return false;
    }
    try {
        SaveToFile(tree, fileName);
        lastError_.clear();
        return true;
    } catch (const std::runtime_error& e) {
        lastError_ = e.what();
        return false;
    }
}

}  // namespace courlane
