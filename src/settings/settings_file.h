// The settings file: one "path=value" line per node, and where the file lives.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "data_node.h"
#include "settings_dir.h"
#include "text_encoding.h"

namespace courlane {

// A failed load or save; opened tells whether the file was open when it failed.
class ESettingsFileError : public std::runtime_error {
public:
    ESettingsFileError(const std::string& text, int err, bool opened)
        : std::runtime_error(text), err_(err), opened_(opened) {}
    int Errno() const { return err_; }
    bool Opened() const { return opened_; }

private:
    int err_;      // the system's error number
    bool opened_;  // the failure came after the file was opened
};

// The deepest key a settings file may hold, in names: far beyond any key the program
// writes itself. A saved line repeats its node's whole path, so a tree read from a file
// saves to at most this many times the file's size; a deeper key is not read, and the
// load counts as partial.
inline constexpr int kMaxKeyDepth = 64;

// Reads settings text piece by piece into a tree: CR LF, CR and LF each end a line,
// byte 26 ends the text. A byte-order mark at the start is no part of the text: after a
// UTF-8 one the bytes are read as they are, after a UTF-16 one (either byte order) the
// units are read as UTF-8 (TUtf16Decoder).
class TSettingsReader {
public:
    explicit TSettingsReader(TDataNode& root) : root_(root) {}
    // Applies the lines that the piece completes; false once byte 26 has ended the text.
    bool Feed(std::string_view piece);
    // Applies the last line, which needs no line end.
    void Finish();
    // The number of lines left out for a key deeper than kMaxKeyDepth.
    size_t TooDeep() const { return tooDeep_; }
    // The encoding the text came in (once Finish was called, or the mark was read).
    TTextEncoding Encoding() const { return encoding_; }
    // Whether UTF-16 text ended in half a unit, whose byte is then lost.
    bool HalfUnit() const { return halfUnit_; }

private:
    // Reads the text after the mark.
    void FeedText(std::string_view text);
    // Reads the lines of UTF-8 or plain bytes.
    void FeedBytes(std::string_view bytes);
    // Applies one line to the tree.
    void ApplyLine();

    TDataNode& root_;       // the tree being filled
    std::string head_;      // the first bytes, while they may still be a mark
    bool decided_ = false;  // the encoding is known
    TTextEncoding encoding_ = TTextEncoding::Plain;
    TUtf16Decoder utf16_{false};  // for UTF-16 text, set up once the mark is read
    bool halfUnit_ = false;       // UTF-16 text ended in half a unit
    std::string line_;            // the bytes of the line not yet ended
    bool afterCr_ = false;        // the previous byte was a CR
    bool ended_ = false;          // byte 26 was seen
    size_t tooDeep_ = 0;          // lines left out for their depth
};

// The text of the settings file for root: "path=value" CR LF per node, depth first,
// children in name order. Never recurses, however deep the tree.
std::string SettingsText(const TDataNode& root);

// The bytes of the settings file for root in encoding: SettingsText behind that encoding's
// mark. Where encoding cannot hold the text exactly (UTF-16 and bytes that are no UTF-8, or
// plain text that opens like a mark), it goes behind a UTF-8 mark, which reads back the same.
std::string SettingsFileBytes(const TDataNode& root, TTextEncoding encoding);

// Writes every node below root to fileName in encoding (SettingsFileBytes), replacing the
// file atomically. Throws ESettingsFileError naming the file and the system's error text.
void SaveToFile(const TDataNode& root, const std::string& fileName,
                TTextEncoding encoding = TTextEncoding::Plain);

// Clears root, then reads fileName into it; encoding, when given, is set to the encoding the
// file came in. Throws ESettingsFileError on an open or read error, the nodes read before it
// staying, and after reading everything else when a key was too deep or UTF-16 text ended
// in half a unit.
void LoadFromFile(TDataNode& root, const std::string& fileName, TTextEncoding* encoding = nullptr);

// The folder of the settings file, ending in its delimiter (DirWithDelimiter): the
// installation's path when set, else the program's folder when the user may write it,
// else userConfigDir (created).
std::string GetSettingsDir(const std::string& exeDir, const std::string& installPath,
                           const std::string& userConfigDir);

// Loads and saves the settings file, keeps a tree that was not read whole from overwriting
// the file it came from, and saves in the encoding the file came in.
class TSettingsStore {
public:
    // LoadFromFile; false on any error. Only a missing file in a folder that exists is a
    // first start; every other failure (the folder missing or out of reach, no right to
    // read, a read that stopped part-way) marks the store partial. A successful load clears
    // the mark.
    bool Load(TDataNode& tree, const std::string& fileName);
    // SaveToFile in the encoding of the last load; false on any error, and false without
    // writing while partial.
    bool Save(const TDataNode& tree, const std::string& fileName);
    // Whether the last load did not read the whole file, which may then hold settings.
    bool Partial() const { return partial_; }
    // Whether the last load found no file, in a folder that exists.
    bool FirstStart() const { return firstStart_; }
    // Why the last load was partial, or the last save failed: the file's path and the
    // system's reason.
    const std::string& LastError() const { return lastError_; }

private:
    bool partial_ = false;                           // last load left the tree incomplete
    bool firstStart_ = false;                        // last load found no file in its folder
    TTextEncoding encoding_ = TTextEncoding::Plain;  // of the file last read
    std::string loadError_;                          // why the last load was partial
    std::string lastError_;                          // why the last load or save failed
};

}  // namespace courlane
