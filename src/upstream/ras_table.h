// The table of dial-up entries below "RAS.Provider": each entry's SMTP server
// and port, merged from the phone book and edited in the options grid.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data_node.h"
#include "dialup_service.h"

namespace courlane {

// One data row of the provider grid.
struct TRasRow {
    std::string entry;  // the entry's name, as the network service gives it
    std::string smtp;   // its SMTP server
    std::string port;   // its port text
    std::string key;    // the name's key segment as stored, or "" for a row not from the tree
};

// The outgoing mail server of the well-known access provider the entry name
// mentions, or "" when no provider matches.
std::string DefaultSmtpForEntry(const std::string& entryName);

// The key of an entry's branch: "RAS.Provider." and the name as listed, as one key segment
// (EncodeKeyName), so that "Home" and "Home " are two entries; "" for a name that trims to
// nothing, which has no branch.
std::string ProviderKey(const std::string& entryName);

// The key of a value below an entry's branch (ProviderKey): the branch, ".", and the value's
// name (kEntrySmtp, kEntryPort, ...).
std::string EntryKey(const std::string& branch, const char* name);

// Gives every phone-book entry its branch: an empty server is filled from the
// provider table, and a new entry gets its first-seen date (nowText), zero
// counters and port 25. A new entry whose name has blanks or control bytes at its ends
// takes the server and port that earlier versions stored under its trimmed name, unless an
// entry of that trimmed name is listed too. A phone book that cannot be read merges nothing.
void MergeRasEntries(TDataNode& settings, TDialUpService& dialUp,
                     const std::function<std::string()>& nowText);
// The same for entries already listed.
void MergeRasEntries(TDataNode& settings, const std::vector<std::string>& entries,
                     const std::function<std::string()>& nowText);

// The phone book's entry names; false (and no names) when it cannot be read.
bool ReadPhoneBook(TDialUpService& dialUp, std::vector<std::string>& entries);

// The grid's rows in the tree's name order, each name decoded from its key segment;
// empty when no entry is stored. A branch with an empty name has no row.
std::vector<TRasRow> LoadRasRows(const TDataNode& settings);

// Writes each row's server and port below its entry, as they stand: below the stored
// segment of a row read from the tree, else below the entry's ProviderKey. A row without
// a name writes nothing.
void SaveRasRows(TDataNode& settings, const std::vector<TRasRow>& rows);

// The local date and time in the user's short date and long time formats (LC_TIME).
std::string NowText();

}  // namespace courlane
