#include "connection_count.h"

namespace courlane {

namespace {

// The text with value in place of its first "%s", if it has one.
std::string FillFirstPlace(std::string text, const std::string& value) {
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

}  // namespace

std::string TrayHintText(int32_t count, const LangTextFn& langText) {
    if (count == 0)
        return langText("TrayHint1");
    return FillFirstPlace(langText("TrayHint4"), std::to_string(count));
}

std::string ListenStoppedHint(const std::string& endpoint, const LangTextFn& langText) {
    return FillFirstPlace(langText("ListenStopped1"), endpoint);
}

}  // namespace courlane
