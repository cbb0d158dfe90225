/*
 * Picks the tray hint for a count: its own text at zero and at one, else a template filled with
 * the count.
 */
#include "connection_count.h"

#include "text_util.h"

namespace courlane {

std::string TrayHintText(int32_t count, const LangTextFn& langText) {
    if (count == 0)
        return langText("TrayHint1");
    if (count == 1)
        return langText("TrayHintOne");
    return FillText(langText("TrayHint4"), {std::to_string(count)});
}

}  // namespace courlane
