// The hosts-file line that maps the name courlane to the relay's listen address.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace courlane {

// Shows a text in the standard message box.
using TMessageFn = std::function<void(const std::string& text)>;
// Gives the user-interface text of a key in the current language.
using TLangFn = std::function<std::string(const std::string& key)>;

// The Windows family text from the platform of the system's version: "W31", "WIN95",
// "WINNT", or empty for any other (Linux among them).
std::string GetWindowsFamily();

// Where the system's hosts file lies: /etc/hosts on Linux; on Windows the Windows folder
// followed by the hosts file's place for the family (HostsPathFor).
std::string HostsFilePath();

// Whether the hosts line holds the alias: its host names (the blank-separated fields
// after the address, before any "#") include "courlane", in that letter case.
bool IsAliasLine(std::string_view line);

// The name that the hosts text gives address: the first host name of the first line whose
// address field is address exactly; empty when no line names it.
std::string HostsNameOf(const std::string& text, const std::string& address);

// The hosts text with the alias line for address: the first alias line is replaced by
// "address<TAB>courlane" unless its address field is address exactly; without one, that
// line is appended. Lines end in CR LF; every other line keeps its bytes. False (out
// untouched) when the text needs no change.
bool AliasHostsText(const std::string& text, const std::string& address, std::string& out);

// Whether the alias line at hostsPath can follow address for this user: the file needs
// no change for it (AliasHostsText), or the user may write the file (create it, when it
// is missing). Text that is not dotted IPv4 never reaches the file and passes.
bool AliasCanFollow(const std::string& address, const std::string& hostsPath);

// The alias line for address: "address<TAB>courlane".
std::string AliasLine(const std::string& address);

// Makes hostsPath hold the alias line for address (AliasHostsText). Creates a missing
// file. A failure to create or read the file shows HostError1 and the path and gives
// false; a failure to write it back gives false without a message. The file is not
// written when its line is already right, and never for an address that is not dotted
// IPv4 text (false, no message).
bool SetHostsAlias(const std::string& address, const std::string& hostsPath,
                   const TMessageFn& showMessage, const TLangFn& langText);

}  // namespace courlane
