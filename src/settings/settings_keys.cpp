#include "settings_keys.h"

#include "text_util.h"

namespace courlane {

void ApplyLoadDefaults(TDataNode& tree) {
    if (tree.ReadValue(kListenAddr).empty())
        tree.WriteValue(kListenAddr, "127.0.0.1");
    if (tree.ReadValue(kListenPort).empty())
        tree.WriteValue(kListenPort, "25");
    const std::string direct = tree.ReadValue(kDirectMode);
    if (!SameText(direct, "TRUE") && !SameText(direct, "FALSE"))
        tree.WriteValue(kDirectMode, "TRUE");
}

std::string ChooseLanguage(TDataNode& tree, bool systemIsFrench) {
    const std::string stored = tree.ReadValue(kLanguage);
    if (SameText(stored, "FR"))
        return "FR";
    if (SameText(stored, "US"))
        return "US";
    const std::string language = systemIsFrench ? "FR" : "US";
    tree.WriteValue(kLanguage, language);
    return language;
}

}  // namespace courlane
