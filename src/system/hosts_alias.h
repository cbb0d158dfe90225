// The hosts-file line that maps the name courlane to the relay's listen address.
#pragma once

#include <functional>
#include <string>

namespace courlane {

// Shows a text in the standard message box.
using TMessageFn = std::function<void(const std::string& text)>;
// Gives the user-interface text of a key in the current language.
using TLangFn = std::function<std::string(const std::string& key)>;

// The Windows family text; empty on Linux, which the family list does not name.
std::string GetWindowsFamily();

// Where the system's hosts file lies.
std::string HostsFilePath();

// Makes the first line of hostsPath holding "courlane" begin with address, or appends
// "address<TAB>courlane". Creates a missing file. A failure to create or read the file
// shows HostError1 and the path and gives false; a failure to write it back gives
// false without a message. The file is not written when its line is already right.
bool SetHostsAlias(const std::string& address, const std::string& hostsPath,
                   const TMessageFn& showMessage, const TLangFn& langText);

}  // namespace courlane
