/*
 * Answers --help and --version in the user's language before anything else starts. Every argument
 * is checked first, so one unknown argument turns the whole line into an error.
 */
#include "command_line.h"

#include <cstring>
#include <string>

#include "text_util.h"
#include "ui_texts.h"

namespace courlane {

namespace {

std::string Usage(const TUiTexts& texts) {
    std::string usage;
    for (const char* key : {"Usage1", "Usage2", "Usage3", "Usage4"})
        usage += texts.GetLangText(key) + "\n";
    return usage;
}

void Print(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::FILE* out,
                                     std::FILE* err, bool french, const std::string& version) {
    if (argc < 2)
        return std::nullopt;
    TUiTexts texts;
    texts.SetCurrentLanguage(french ? "FR" : "US");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "--version") != 0) {
            Print(err, texts.GetLangText("UsageError1") + " '" + VisibleBytes(argv[i]) + "'\n" +
                           Usage(texts));
            return 2;
        }
    }
    // Only argv[1] picks the answer. For example, "--version --help" passes the check above and
    // prints the version.
    if (std::strcmp(argv[1], "--help") == 0)
        Print(out, Usage(texts));
    else
        Print(out, "Courlane " + version + "\n");
    return 0;
}

}  // namespace courlane
