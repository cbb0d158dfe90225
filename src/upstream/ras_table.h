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
    std::string entry;  // the entry's node name
    std::string smtp;   // its SMTP server
    std::string port;   // its port text
};

// The outgoing mail server of the well-known access provider the entry name
// mentions, or "" when no provider matches.
std::string DefaultSmtpForEntry(const std::string& entryName);

// Gives every phone-book entry its branch: an empty server is filled from the
// provider table, and a new entry gets its first-seen date (nowText), zero
// counters and port 25. A phone book that cannot be read merges nothing.
void MergeRasEntries(TDataNode& settings, TDialUpService& dialUp,
                     const std::function<std::string()>& nowText);

// The grid's rows in the tree's name order; empty when no entry is stored.
std::vector<TRasRow> LoadRasRows(const TDataNode& settings);

// Writes each row's server and port below its entry, as they stand.
void SaveRasRows(TDataNode& settings, const std::vector<TRasRow>& rows);

// The local date and time in the user's short date and long time formats (LC_TIME).
std::string NowText();

}  // namespace courlane
