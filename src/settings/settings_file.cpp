/*
 * Reads and writes the settings file and picks the folder it lives in. Loading goes from
 * LoadFromFile through TSettingsReader: pieces are held in head_ until DetectEncoding settles the
 * encoding, UTF-16 is turned into UTF-8, and each finished line becomes a WriteValue on the tree.
 * The caller must call Feed for every piece, then Finish, and only after that read TooDeep,
 * HalfUnit and Encoding. Saving goes the other way: SettingsText writes the tree,
 * SettingsFileBytes encodes it and SaveToFile replaces the file. TSettingsStore wraps both, keeps
 * the encoding of the last load for the next save, and refuses to save while the last load was
 * partial.
 */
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
    // One more than the number of separators, so "Server.Listen.Port" gives 3 and an empty key
    // gives 1.
    size_t depth = 1;
    for (const char c : key)
        depth += c == separator ? 1 : 0;
    return depth;
}

}  // namespace

bool TSettingsReader::Feed(std::string_view piece) {
    // Once the encoding is settled, every later piece goes straight to the decoder or the line
    // splitter.
    if (decided_) {
        FeedText(piece);
        return !ended_;
    }
    head_.append(piece);
    if (!DetectEncoding(head_, encoding_))
        return true;  // the first bytes may still be a mark
    decided_ = true;
    // The decoder is built only now, because its byte order comes from the mark; true selects
    // big-endian.
    if (encoding_ == TTextEncoding::Utf16Le || encoding_ == TTextEncoding::Utf16Be)
        utf16_ = TUtf16Decoder(encoding_ == TTextEncoding::Utf16Be);
    // A moved-from string is valid but its contents are unspecified, so it is cleared to leave
    // head_ surely empty.
    const std::string head = std::move(head_);
    head_.clear();
    // The mark's bytes are dropped and the rest of the buffered head is read as text.
    FeedText(std::string_view(head).substr(MarkLength(encoding_)));
    return !ended_;
}

void TSettingsReader::FeedText(std::string_view text) {
    if (encoding_ != TTextEncoding::Utf16Le && encoding_ != TTextEncoding::Utf16Be) {
        FeedBytes(text);
        return;
    }
    std::string utf8;
    // The decoder is fed across pieces, so a unit split between two pieces is joined; whether a
    // byte was left over is only known at Finish.
    utf16_.Feed(text, utf8);
    FeedBytes(utf8);
}

void TSettingsReader::FeedBytes(std::string_view bytes) {
    for (const char c : bytes) {
        if (ended_)
            break;
        // The flag is cleared on every byte, so only the byte right after a CR is skipped. For
        // example, "a\r\r\nb" gives the line "a", an empty line (ignored) and "b".
        const bool afterCr = afterCr_;
        afterCr_ = false;
        if (c == '\n' && afterCr)
            continue;  // the LF of a CR LF
        // Byte 26 stops the reading, and Feed then returns false; the text already gathered in
        // line_ is still applied by Finish.
        if (c == 26) {
            ended_ = true;
        } else if (c == '\r' || c == '\n') {
            ApplyLine();
            afterCr_ = c == '\r';
        } else {
            line_ += c;
        }
    }
}

void TSettingsReader::Finish() {
    // Finish is reached with the encoding still unsettled only when the whole file was too short
    // to be a mark.
    if (!decided_) {  // shorter than a mark: plain bytes
        decided_ = true;
        encoding_ = TTextEncoding::Plain;
        FeedBytes(head_);
        head_.clear();
    } else if (encoding_ == TTextEncoding::Utf16Le || encoding_ == TTextEncoding::Utf16Be) {
        std::string utf8;
        // A false result means an odd byte was left with no partner.
        const bool whole = utf16_.Finish(utf8);
        if (!ended_) {  // what byte 26 ended is not read, whole or not
            halfUnit_ = !whole;
            FeedBytes(utf8);
        }
    }
    // This applies the last line even when it has no line end or was cut off by byte 26.
    ApplyLine();
}

void TSettingsReader::ApplyLine() {
    const std::string line = Trim(line_);
    line_.clear();
    if (line.empty())
        return;
    // Without an '=' the whole line is the key and its value is empty. Only the first '=' splits,
    // so "A=b=c" writes "b=c" to A.
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    // The depth is checked before WriteValue, so a too-deep key never adds any nodes to the tree.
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
    // The root's own frame writes only its descendants; the root itself never gets a line.
    std::vector<TFrame> stack{{&root, 0, 0}};
    while (!stack.empty()) {
        TFrame& frame = stack.back();
        // Count is read again on every pass, and a frame is popped once all of its children are
        // written.
        if (frame.next == frame.node->Count()) {
            stack.pop_back();
            continue;
        }
        // The frame reference is not used after push_back below, since push_back may move the
        // vector's storage.
        const TDataNode& child = *frame.node->GetChild(frame.next++);
        // Cutting path back to the parent's prefix reuses it across siblings. For example,
        // "Server.Listen.Addr" is cut to "Server.Listen." before its sibling "Port" is added.
        path.resize(frame.pathLength);
        path += child.Name();
        out += path;
        out += '=';
        out += child.Value();
        out += "\r\n";
        // The child's own separator ends its prefix, so its children's paths build on it.
        path += child.Separator();
        stack.push_back({&child, 0, path.size()});
    }
    return out;
}

std::string SettingsFileBytes(const TDataNode& root, TTextEncoding encoding) {
    const std::string text = SettingsText(root);
    std::string bytes;
    // If the asked-for encoding cannot hold the text exactly, the UTF-8 mark is used instead.
    if (!EncodeText(text, encoding, bytes))
        EncodeText(text, TTextEncoding::Utf8Bom, bytes);
    return bytes;
}

void SaveToFile(const TDataNode& root, const std::string& fileName, TTextEncoding encoding) {
    // ReplaceFile gives 0 or a system error number. opened is false here, because no file was
    // being read.
    const int err = ReplaceFile(fileName, SettingsFileBytes(root, encoding));
    if (err != 0) {
        throw ESettingsFileError(FileErrorText("Cannot write", fileName, err), err, false);
    }
}

void LoadFromFile(TDataNode& root, const std::string& fileName, TTextEncoding* encoding) {
    // The tree is cleared first, so nodes from an earlier load never mix with this file's nodes;
    // nodes read before an error stay.
    root.Clear();
    TSettingsReader reader(root);
    bool opened = false;
    const int err = ReadFilePieces(
        fileName, [&reader](std::string_view piece) { return reader.Feed(piece); }, opened);
    if (err != 0) {
        throw ESettingsFileError(
            FileErrorText(opened ? "Cannot read" : "Cannot open", fileName, err), err, opened);
    }
    // Finish runs only after a read without error, so a last line cut short by a failed read is
    // never applied.
    reader.Finish();
    // The encoding is reported before the two checks below, which may still throw.
    if (encoding != nullptr)
        *encoding = reader.Encoding();
    // If both problems occur, only the half unit is reported.
    if (reader.HalfUnit()) {
        throw ESettingsFileError(
            "Cannot read " + fileName + ": its UTF-16 text ends in half a character", EILSEQ, true);
    }
    if (reader.TooDeep() > 0) {
        throw ESettingsFileError(
            "Cannot read " + fileName + ": " + std::to_string(reader.TooDeep()) +
                " key(s) nested deeper than " + std::to_string(kMaxKeyDepth) + " names left out",
            EOVERFLOW, true);
    }
}

std::string GetSettingsDir(const std::string& exeDir, const std::string& installPath,
                           const std::string& userConfigDir) {
    // An installation path wins even when it cannot be written.
    if (!installPath.empty())
        return DirWithDelimiter(installPath);
    if (!exeDir.empty() && MayWrite(exeDir))
        return DirWithDelimiter(exeDir);
    MakeDirs(userConfigDir);  // a failure shows later, as a failed load or save
    return DirWithDelimiter(userConfigDir);
}

bool TSettingsStore::Load(TDataNode& tree, const std::string& fileName) {
    // The flag is reset first, so a successful load never reports a stale first start.
    firstStart_ = false;
    try {
        TTextEncoding encoding = TTextEncoding::Plain;
        LoadFromFile(tree, fileName, &encoding);
        // A whole read clears the partial mark, which lets Save write again.
        partial_ = false;
        encoding_ = encoding;
        lastError_.clear();
        return true;
    } catch (const ESettingsFileError& e) {
        // Only a file missing from a folder that is there is a first start: a folder that
        // is not there yet (a share, a removable disk) may hold the settings later.
        const std::string folder = FolderOf(fileName);
        // A file counts as missing only when opening it failed with a missing-file error; a
        // failure after opening never counts.
        const bool missing = !e.Opened() && IsMissingFileError(e.Errno());
        // A missing file in a folder that exists is a first start, so a later Save may create the
        // file. A missing folder makes the load partial, so a later Save is refused.
        firstStart_ = missing && IsFolder(folder);
        partial_ = !firstStart_;
        // After a failed load the next save writes plain text, since there is no file encoding to
        // keep.
        encoding_ = TTextEncoding::Plain;
        lastError_ = e.what();
        if (missing && !firstStart_)
            lastError_ += " (the folder " + folder + " cannot be found)";
        // This is kept apart from lastError_, which a later Save overwrites, so that a refused
        // save can still report why the load was partial.
        loadError_ = partial_ ? lastError_ : "";
        return false;
    }
}

bool TSettingsStore::Save(const TDataNode& tree, const std::string& fileName) {
    // Refusing to save keeps a tree that was not read whole from overwriting settings it never
    // read.
    if (partial_) {
        lastError_ = loadError_;  // the reason it was not read whole
        return false;
    }
    try {
        SaveToFile(tree, fileName, encoding_);
        lastError_.clear();
        return true;
    } catch (const std::runtime_error& e) {
        lastError_ = e.what();
        return false;
    }
}

}  // namespace courlane
