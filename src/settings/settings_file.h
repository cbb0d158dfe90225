// The settings file: one "path=value" line per node, and where the file lives.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "data_node.h"
#include "settings_dir.h"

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
// byte 26 ends the text.
class TSettingsReader {
public:
    explicit TSettingsReader(TDataNode& root) : root_(root) {}
    // Applies the lines that the piece completes; false once byte 26 has ended the text.
    bool Feed(std::string_view piece);
    // Applies the last line, which needs no line end.
    void Finish();
    // The number of lines left out for a key deeper than kMaxKeyDepth.
    size_t TooDeep() const { return tooDeep_; }

private:
    // Applies one line to the tree.
    void ApplyLine();

    TDataNode& root_;       // the tree being filled
    std::string line_;      // the bytes of the line not yet ended
    bool afterCr_ = false;  // the previous byte was a CR
    bool ended_ = false;    // byte 26 was seen
    size_t tooDeep_ = 0;    // lines left out for their depth
};

// The text of the settings file for root: "path=value" CR LF per node, depth first,
// children in name order. Never recurses, however deep the tree.
std::string SettingsText(const TDataNode& root);

// Writes every node below root to fileName, replacing the file atomically.
// Throws ESettingsFileError naming the file and the system's error text.
void SaveToFile(const TDataNode& root, const std::string& fileName);

// Clears root, then reads fileName into it. Throws ESettingsFileError on an open or
// read error, the nodes read before it staying, and after reading everything else when
// a key was too deep.
void LoadFromFile(TDataNode& root, const std::string& fileName);

// The folder of the settings file, ending in its delimiter (DirWithDelimiter): the
// installation's path when set, else the program's folder when the user may write it,
// else userConfigDir (created).
std::string GetSettingsDir(const std::string& exeDir, const std::string& installPath,
                           const std::string& userConfigDir);

// Loads and saves the settings file, and keeps a tree that was read only in part from
// overwriting the file it came from.
class TSettingsStore {
public:
    // LoadFromFile; false on any error. An existing file that could not be read
    // completely marks the store partial; a successful load clears the mark.
    bool Load(TDataNode& tree, const std::string& fileName);
    // SaveToFile; false on any error, and false without writing while partial.
    bool Save(const TDataNode& tree, const std::string& fileName);
    // Whether the last load stopped part-way.
    bool Partial() const { return partial_; }
    // Why the last load was partial, or the last save failed: the file's path and the
    // system's reason.
    const std::string& LastError() const { return lastError_; }

private:
    bool partial_ = false;   // last load left the tree incomplete
    std::string loadError_;  // why the last load was partial
    std::string lastError_;  // why the last load or save failed
};

}  // namespace courlane
