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

// The name that the hosts file's bytes give address: the first host name of the first line
// whose address field is address exactly; empty when no line names it. The file is read as
// AliasHostsBytes reads it (an editor's UTF-8 mark, UTF-16).
std::string HostsNameOf(const std::string& bytes, const std::string& address);

// The hosts text with the alias line for address: the first alias line is replaced by
// "address<TAB>courlane" unless its address field is address exactly; without one, that
// line is appended. Lines end in CR LF; every other line keeps its bytes. False (out
// untouched) when the text needs no change.
bool AliasHostsText(const std::string& text, const std::string& address, std::string& out);

// What the alias asks of a hosts file's bytes.
enum class THostsChange {
    None,        // its line is right already
    Rewrite,     // the new bytes are given
    Unreadable,  // its text cannot be read back exactly (UTF-16 that ends in half a unit)
};

// AliasHostsText on the text of a hosts file, whose bytes may begin with a byte-order mark:
// the mark is no part of the first line, and the new bytes keep the file's encoding (a UTF-8
// or UTF-16 mark and its text) and every unit of the lines that do not change.
THostsChange AliasHostsBytes(const std::string& bytes, const std::string& address,
                             std::string& out);

// Whether the alias line at hostsPath can follow address for this user: the file needs
// no change for it (AliasHostsBytes), or the user may write the file (create it, when it
// is missing) and its text can be read back exactly. Text that is not dotted IPv4 never reaches the
// file and passes.
bool AliasCanFollow(const std::string& address, const std::string& hostsPath);

// The alias line for address: "address<TAB>courlane".
std::string AliasLine(const std::string& address);

// What the installation finds for its alias line in a hosts text.
enum class TInstallAlias {
    kAdded,  // no line named courlane: the line was appended
    kRight,  // the first alias line gives the address already
    kOther,  // the first alias line gives another address: the administrator's, left alone
};

// The installation's rule, which never rewrites a line: without an alias line (IsAliasLine),
// out is text with "address<TAB>courlane" CR LF appended, on a line of its own (a CR LF
// first when the last line has no end); every byte of text stays. With one, out is left
// untouched.
TInstallAlias AppendAliasLine(const std::string& text, const std::string& address,
                              std::string& out);

// Takes out the first line that is exactly line, with its line end (CR LF, CR or LF; none
// at the end of the text); every other byte stays. False (out untouched) when no line is.
bool RemoveExactLine(const std::string& text, std::string_view line, std::string& out);

// Makes hostsPath hold the alias line for address (AliasHostsText). Creates a missing
// file. A failure to create or read the file, or text that cannot be read back exactly
// (AliasHostsBytes), shows HostError1 and the path and gives false, the file left alone; a failure
// to write it back gives false without a message. The file is not written when its line is already
// right, and never for an address that is not dotted IPv4 text (false, no message).
bool SetHostsAlias(const std::string& address, const std::string& hostsPath,
                   const TMessageFn& showMessage, const TLangFn& langText);

}  // namespace courlane
