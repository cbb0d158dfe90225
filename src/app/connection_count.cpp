#include "connection_count.h"

namespace courlane {

std::string TrayHintText(int32_t count, const LangTextFn& langText) {
    if (count == 0)
        return langText("TrayHint1");
    std::string text = langText("TrayHint4");
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(count));
    return text;
}

}  // namespace courlane
