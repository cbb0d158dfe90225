/*
 * Turns the program's arguments into an answer, or into none when there are no arguments, so that
 * the program starts.
 */
#include "command_line.h"

#include "text_util.h"
#include "ui_texts.h"

namespace courlane {

namespace {

// Joins the four usage lines of the current language, each followed by "\n".
std::string Usage(const TUiTexts& texts) {
    std::string usage;
    for (const char* key : {"Usage1", "Usage2", "Usage3", "Usage4"})
        usage += texts.GetLangText(key) + "\n";
    return usage;
}

}  // namespace

std::optional<TCommandLineAnswer> AnswerCommandLine(const std::vector<std::string>& args,
                                                    bool french, const std::string& version) {
    if (args.empty())
        return std::nullopt;
    TUiTexts texts;
    texts.SetCurrentLanguage(french ? "FR" : "US");
    // Every argument is checked before any is acted on, so "--help --bad" still gives exit code 2,
    // the bad argument as visible bytes, and the usage.
    for (const std::string& arg : args) {
        if (arg != "--help" && arg != "--version") {
            return TCommandLineAnswer{
                2,
                texts.GetLangText("UsageError1") + " '" + VisibleBytes(arg) + "'\n" + Usage(texts),
                true};
        }
    }
    // Only the first argument decides between the two: "--version --help" gives the version.
    if (args.front() == "--help")
        return TCommandLineAnswer{0, Usage(texts), false};
    return TCommandLineAnswer{0, "Courlane " + version + "\n", false};
}

}  // namespace courlane
