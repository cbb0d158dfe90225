/*
 * Moves the options page's values between the settings tree and plain field structs, and judges
 * them without any widget. Reading fills the fields and repairs an empty fixed-mode value.
 * Checking walks only the groups the caller enabled and returns the first refusal. Storing writes
 * the trimmed edits back and reports whether the listen endpoint moved. The window size and the
 * about page's version text follow the same pattern: read with validation, and store only when
 * something differs.
 */
#include "form_rules.h"

#include "settings_keys.h"
#include "text_util.h"

namespace courlane {

namespace {

const char* Bool(bool on) {
    return on ? "TRUE" : "FALSE";
}

}  // namespace

// The repair runs first, so the fixed flag below reads the value just written; mustSave tells the
// caller that the tree now differs from the file.
bool ReadOptionsFields(TDataNode& tree, TOptionsFields& fields) {
    bool mustSave = false;
    if (Trim(tree.ReadValue(kFixedMode)).empty()) {
        tree.WriteValue(kFixedMode, "FALSE");
        mustSave = true;
    }
    fields.automatic = SameText(tree.ReadValue(kDirectMode), "TRUE");
    // Only the fixed mode is read trimmed; the direct mode and the four endpoint fields are copied
    // exactly as stored.
    fields.fixed = SameText(Trim(tree.ReadValue(kFixedMode)), "TRUE");
    fields.listenIP = tree.ReadValue(kListenAddr);
    fields.listenPort = tree.ReadValue(kListenPort);
    fields.serverIP = tree.ReadValue(kFixedAddr);
    fields.serverPort = tree.ReadValue(kFixedPort);
    return mustSave;
}

TFieldRefusal CheckOptionsFields(const TOptionsFields& fields, const std::vector<TGridRow>& rows,
                                 TOptionsChecks checks) {
    // Holds the parsed number only for ReadPortText; the checks look at the kind of result, never
    // at the value.
    int port = 0;
    if (checks.fixedServer) {
        if (Trim(fields.serverIP).empty())
            return {TOptionsField::ServerIP, -1, "ERREUR506", ""};
        const TPortText read = ReadPortText(fields.serverPort, port);
        if (read == TPortText::Empty)
            return {TOptionsField::ServerPort, -1, "ERREUR506", ""};
        if (read != TPortText::Usable)
            return {TOptionsField::ServerPort, -1, "FixedPortError", ""};
    }
    if (checks.grid) {
        // An empty grid port passes; only a typed port that is unusable refuses, and the refusal
        // names the row's entry.
        for (size_t i = 0; i < rows.size(); ++i) {
            const TPortText read = ReadPortText(rows[i].port, port);
            if (read != TPortText::Empty && read != TPortText::Usable)
                return {TOptionsField::RasGrid, static_cast<int>(i), "GridPortError",
                        VisibleBytes(rows[i].entry)};
        }
    }
    if (checks.listen) {
        if (!IsDottedIPv4(Trim(fields.listenIP)))
            return {TOptionsField::ListenIP, -1, "ListenAddrError", ""};
        if (ReadPortText(fields.listenPort, port) != TPortText::Usable)
            return {TOptionsField::ListenPort, -1, "ListenPortError", ""};
    }
    // The default refusal has field None, which callers treat as acceptance.
    return {};
}

bool StoreOptionsFields(TDataNode& tree, const TOptionsFields& fields) {
    const std::string listenIP = Trim(fields.listenIP);
    const std::string listenPort = Trim(fields.listenPort);
    // Compared before the writes below, which would otherwise make the old and new values equal.
    const bool listenChanged = Trim(tree.ReadValue(kListenAddr)) != listenIP ||
                               Trim(tree.ReadValue(kListenPort)) != listenPort;
    tree.WriteValue(kListenAddr, listenIP);
    tree.WriteValue(kListenPort, listenPort);
    tree.WriteValue(kFixedAddr, Trim(fields.serverIP));
    tree.WriteValue(kFixedPort, Trim(fields.serverPort));
    tree.WriteValue(kFixedMode, Bool(fields.fixed));
    return listenChanged;
}

bool ReadWindowSize(const TDataNode& tree, TWindowSize& size) {
    const auto read = [&tree](const char* key, int& value) {
        return StrToInt32(Trim(tree.ReadValue(key)), value) && value >= 1 && value <= 32767;
    };
    // Read into a local, so that size is left untouched when either value fails, for example width
    // 800 with height 0.
    TWindowSize stored;
    if (!read(kWindowWidth, stored.width) || !read(kWindowHeight, stored.height))
        return false;
    size = stored;
    return true;
}

bool StoreWindowSize(TDataNode& tree, TWindowSize size, TWindowSize defaultSize) {
    TWindowSize stored;
    // With 800x600 stored, a size of 800x600 writes nothing; with nothing stored and a default of
    // 640x480, only a size other than 640x480 writes.
    if (ReadWindowSize(tree, stored) ? stored == size : size == defaultSize)
        return false;
    tree.WriteValue(kWindowWidth, std::to_string(size.width));
    tree.WriteValue(kWindowHeight, std::to_string(size.height));
    return true;
}

std::string FileVersionText(const std::string& fileVersion, const int (&numbers)[4]) {
    if (!fileVersion.empty())
        return fileVersion;
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
           std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
}

}  // namespace courlane
