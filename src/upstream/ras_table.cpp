#include "ras_table.h"

#include <ctime>

#include "local_time.h"
#include "settings_keys.h"
#include "text_util.h"

namespace courlane {

namespace {

// Whether a stored name can stand in a key as it is: one segment, on one line.
bool IsPlainSegment(const std::string& name) {
    return !name.empty() && name.find_first_of(".=\r\n\x1a") == std::string::npos;
}

// True when word occurs anywhere in text.
bool Contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// Earlier versions stored an entry under its trimmed name: a new entry whose name is not
// trimmed starts with the server and port stored there, unless an entry of the trimmed name
// is listed too, whose branch that is.
void TakeTrimmedBranch(TDataNode& settings, const std::string& listed,
                       const std::vector<std::string>& entries, const std::string& base) {
    const std::string trimmed = Trim(listed);
    if (trimmed == listed)
        return;
    for (const std::string& other : entries) {
        if (SameText(other, trimmed))
            return;
    }
    const TDataNode* old = settings.FindNode(ProviderKey(trimmed));
    if (old == nullptr || old->ReadValue(kEntrySmtp).empty())
        return;
    settings.WriteValue(EntryKey(base, kEntrySmtp), old->ReadValue(kEntrySmtp));
    settings.WriteValue(EntryKey(base, kEntryPort), old->ReadValue(kEntryPort));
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

std::string EntryKey(const std::string& branch, const char* name) {
    return branch + "." + name;
}

std::string ProviderKey(const std::string& entryName) {
    return Trim(entryName).empty() ? std::string()
                                   : std::string(kProviders) + "." + EncodeKeyName(entryName);
}

bool ReadPhoneBook(TDialUpService& dialUp, std::vector<std::string>& entries) {
    entries.clear();
    try {
        if (dialUp.PhoneBookEntries(entries))
            return true;
    } catch (...) {
        // a phone book that cannot be read lists nothing
    }
    entries.clear();
    return false;
}

void MergeRasEntries(TDataNode& settings, TDialUpService& dialUp,
                     const std::function<std::string()>& nowText) {
    std::vector<std::string> entries;
    if (ReadPhoneBook(dialUp, entries))
        MergeRasEntries(settings, entries, nowText);
}

void MergeRasEntries(TDataNode& settings, const std::vector<std::string>& entries,
                     const std::function<std::string()>& nowText) {
    for (const std::string& listed : entries) {
        const std::string base = ProviderKey(listed);
        if (base.empty())
            continue;  // no key for a name without a byte to show
        if (settings.FindNode(base) == nullptr)
            TakeTrimmedBranch(settings, listed, entries, base);
        if (settings.ReadValue(EntryKey(base, kEntrySmtp)).empty()) {
            settings.WriteValue(EntryKey(base, kEntrySmtp), DefaultSmtpForEntry(Trim(listed)));
        }
        if (settings.ReadValue(base).empty()) {
            settings.WriteValue(base, nowText());
            settings.WriteValue(EntryKey(base, kEntryStatMail), "0");
            settings.WriteValue(EntryKey(base, kEntryStatTol), "0");
            if (settings.ReadValue(EntryKey(base, kEntryPort)).empty())
                settings.WriteValue(EntryKey(base, kEntryPort), "25");
        }
    }
}

std::vector<TRasRow> LoadRasRows(const TDataNode& settings) {
    std::vector<TRasRow> rows;
    const TDataNode* branch = settings.FindNode(kProviders);
    if (branch == nullptr)
        return rows;
    for (int i = 0; i < branch->Count(); ++i) {
        const TDataNode& entry = *branch->GetChild(i);
        if (entry.Name().empty())
            continue;
        rows.push_back({DecodeKeyName(entry.Name()), entry.ReadValue(kEntrySmtp),
                        entry.ReadValue(kEntryPort), entry.Name()});
    }
    return rows;
}

void SaveRasRows(TDataNode& settings, const std::vector<TRasRow>& rows) {
    for (const TRasRow& row : rows) {
        const std::string base = IsPlainSegment(row.key) ? std::string(kProviders) + "." + row.key
                                                         : ProviderKey(row.entry);
        if (base.empty())
            continue;
        settings.WriteValue(EntryKey(base, kEntrySmtp), row.smtp);
        settings.WriteValue(EntryKey(base, kEntryPort), row.port);
    }
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
    // The user's short date and long time, as the C library's locale gives them.
    char text[128];
    const size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

}  // namespace courlane
