// libFuzzer entry: any bytes as a settings file. What was read, saved and read again
// must give the same tree. The first byte chooses where the text is cut in two pieces,
// so that line ends also fall across the reader's pieces.
// The same bytes are also a list of network connection names (each a length byte and
// that many bytes): merged into a tree, shown as grid rows, given a server each through
// the rows, saved and read again, every name must come back as its own row with its own
// server, and no name may add a key of any other shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ras_table.h"
#include "settings_file.h"
#include "settings_keys.h"
#include "text_util.h"

namespace {

using courlane::TDataNode;

// Same names, values and shape below a and b; recursion stays within the depth limit.
bool SameTree(const TDataNode& a, const TDataNode& b) {
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i) {
        const TDataNode& x = *a.GetChild(i);
        const TDataNode& y = *b.GetChild(i);
        if (x.Name() != y.Name() || x.Value() != y.Value() || !SameTree(x, y))
            return false;
    }
    return true;
}

// A tree read back from the settings text of tree.
void SavedAndLoaded(const TDataNode& tree, TDataNode& out) {
    courlane::TSettingsReader reader(out);
    reader.Feed(courlane::SettingsText(tree));
    reader.Finish();
    if (reader.TooDeep() != 0)
        __builtin_trap();
}

// The names as a length byte and that many bytes each.
std::vector<std::string> Names(std::string_view bytes) {
    std::vector<std::string> names;
    while (!bytes.empty()) {
        const size_t length =
            std::min<size_t>(static_cast<unsigned char>(bytes[0]), bytes.size() - 1);
        names.emplace_back(bytes.substr(1, length));
        bytes.remove_prefix(1 + length);
    }
    return names;
}

void CheckNames(std::string_view bytes) {
    using courlane::TRasRow;
    const std::vector<std::string> names = Names(bytes);
    TDataNode tree(nullptr, "", "");
    courlane::MergeRasEntries(tree, names, [] { return std::string("seen"); });
    std::vector<TRasRow> rows = courlane::LoadRasRows(tree);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].smtp = "s" + std::to_string(i);
    courlane::SaveRasRows(tree, rows);
    TDataNode loaded(nullptr, "", "");
    SavedAndLoaded(tree, loaded);

    // One row per name (names equal but for letter case share one), with its server.
    const std::vector<TRasRow> back = courlane::LoadRasRows(loaded);
    if (back.size() != rows.size())
        __builtin_trap();
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].entry != rows[i].entry || back[i].smtp != rows[i].smtp)
            __builtin_trap();
    }
    for (const std::string& name : names) {
        bool found = courlane::Trim(name).empty();
        for (const TRasRow& row : back)
            found = found || (courlane::SameText(row.entry, name) &&
                              loaded.ReadValue(courlane::ProviderKey(name) + ".SMTP") == row.smtp);
        if (!found)
            __builtin_trap();
    }
    // Nothing but RAS.Provider.<name> with its four values.
    const TDataNode* branch = loaded.FindNode("RAS.Provider");
    const int top = branch == nullptr ? 0 : 1;
    if (loaded.Count() != top || (branch && loaded.GetChild(0)->Count() != 1))
        __builtin_trap();
    for (int i = 0; branch && i < branch->Count(); ++i) {
        const TDataNode& entry = *branch->GetChild(i);
        if (entry.Count() != 4)
            __builtin_trap();
        for (int j = 0; j < 4; ++j) {
            if (entry.GetChild(j)->Count() != 0)
                __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    TDataNode first(nullptr, "", "");
    courlane::TSettingsReader reader(first);
    if (reader.Feed(bytes.substr(0, cut)))
        reader.Feed(bytes.substr(cut));
    reader.Finish();

    // Saved in the encoding it came in, or behind a UTF-8 mark where that cannot hold it.
    const std::string saved = courlane::SettingsFileBytes(first, reader.Encoding());
    TDataNode second(nullptr, "", "");
    courlane::TSettingsReader again(second);
    again.Feed(saved);
    again.Finish();
    if (again.TooDeep() != 0 || again.HalfUnit() || !SameTree(first, second) ||
        courlane::SettingsFileBytes(second, again.Encoding()) != saved ||
        (again.Encoding() != reader.Encoding() &&
         again.Encoding() != courlane::TTextEncoding::Utf8Bom))
        __builtin_trap();
    CheckNames(bytes);
    return 0;
}
