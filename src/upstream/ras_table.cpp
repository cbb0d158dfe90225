#include "ras_table.h"

#include <ctime>

#include "text_util.h"

namespace courlane {

namespace {

// The branch that holds one child per dial-up entry.
const char kProviderBranch[] = "RAS.Provider";

// True when word occurs anywhere in text.
bool Contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

}  // namespace

std::string DefaultSmtpForEntry(const std::string& entryName) {
    const std::string name = UpperAscii(entryName);
    if (Contains(name, "WANADOO") || Contains(name, "WANA"))
        return "smtp.wanadoo.fr";
    if (Contains(name, "VNU"))
        return "smtp.vnunet.fr";
    if (Contains(name, "FREE"))
        return "smtp.free.fr";
    if (Contains(name, "FNAC"))
        return "smtp.fnac.net";
    if (Contains(name, "LIBERTY"))
        return "smtp.libertysurf.fr";
    if (Contains(name, "INFONIE"))
        return "smtp.infonie.fr";
    if ((Contains(name, "WORLD") && Contains(name, "ONLINE")) || Contains(name, "WOL")) {
        return "smtp.worldonline.fr";
    }
    return {};
}

void MergeRasEntries(TDataNode& settings, TDialUpService& dialUp,
                     const std::function<std::string()>& nowText) {
    std::vector<std::string> entries;
    try {
        if (!dialUp.PhoneBookEntries(entries))
            return;
    } catch (...) {
        return;  // a phone book that cannot be read merges nothing
    }
    for (const std::string& listed : entries) {
        const std::string entry = Trim(listed);
        const std::string base = std::string(kProviderBranch) + "." + entry;
        if (settings.ReadValue(base + ".SMTP").empty()) {
            settings.WriteValue(base + ".SMTP", DefaultSmtpForEntry(entry));
        }
        if (settings.ReadValue(base).empty()) {
            settings.WriteValue(base, nowText());
            settings.WriteValue(base + ".StatMail", "0");
            settings.WriteValue(base + ".StatTOL", "0");
            if (settings.ReadValue(base + ".Port").empty())
                settings.WriteValue(base + ".Port", "25");
        }
    }
}

std::vector<TRasRow> LoadRasRows(const TDataNode& settings) {
    std::vector<TRasRow> rows;
    const TDataNode* branch = settings.FindNode(kProviderBranch);
    if (branch == nullptr)
        return rows;
    for (int i = 0; i < branch->Count(); ++i) {
        const std::string name = branch->GetChildName(i);
        rows.push_back(
            {name, branch->ReadValue(name + ".SMTP"), branch->ReadValue(name + ".Port")});
    }
    return rows;
}

void SaveRasRows(TDataNode& settings, const std::vector<TRasRow>& rows) {
    for (const TRasRow& row : rows) {
        const std::string base = std::string(kProviderBranch) + "." + row.entry;
        settings.WriteValue(base + ".SMTP", row.smtp);
        settings.WriteValue(base + ".Port", row.port);
    }
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The user's short date and long time, as the C library's locale gives them.
    char text[128];
    const size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

}  // namespace courlane
