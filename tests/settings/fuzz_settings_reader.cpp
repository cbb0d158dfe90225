// libFuzzer entry: any bytes as a settings file. What was read, saved and read again
// must give the same tree. The first byte chooses where the text is cut in two pieces,
// so that line ends also fall across the reader's pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings_file.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    TDataNode first(nullptr, "", "");
    courlane::TSettingsReader reader(first);
    if (reader.Feed(bytes.substr(0, cut)))
        reader.Feed(bytes.substr(cut));
    reader.Finish();

    const std::string text = courlane::SettingsText(first);
    TDataNode second(nullptr, "", "");
    courlane::TSettingsReader again(second);
    again.Feed(text);
    again.Finish();
    if (again.TooDeep() != 0 || !SameTree(first, second) || courlane::SettingsText(second) != text)
        __builtin_trap();
    return 0;
}
