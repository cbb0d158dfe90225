// The settings keys the program reads, and the defaults applied after each load.
#pragma once

#include <string>
#include <string_view>

#include "data_node.h"

namespace courlane {

inline constexpr char kListenAddr[] = "Server.Listen.Addr";
inline constexpr char kListenPort[] = "Server.Listen.Port";
inline constexpr char kDirectMode[] = "Server.DirectTunnellingMode";
inline constexpr char kFixedMode[] = "Server.ModeTunnelling";
inline constexpr char kFixedAddr[] = "Server.TX.Addr";
inline constexpr char kFixedPort[] = "Server.TX.Port";
inline constexpr char kLanguage[] = "Courlane.Language";
inline constexpr char kProviders[] = "RAS.Provider";
// Below each network connection's branch (kProviders, then its name as one key segment),
// whose own value is the date it was first seen:
inline constexpr char kEntrySmtp[] = "SMTP";          // its SMTP server
inline constexpr char kEntryPort[] = "Port";          // that server's port
inline constexpr char kEntryStatMail[] = "StatMail";  // counters, written 0 when first seen
inline constexpr char kEntryStatTol[] = "StatTOL";
inline constexpr char kWindowWidth[] = "Courlane.Window.Width";
inline constexpr char kWindowHeight[] = "Courlane.Window.Height";

// A name as one key segment: ".", "=", "%", the bytes 0 to 31 and 127, and blanks at
// either end are written "%XX" (upper-case hex); every other byte stays as it is, so a
// name without such bytes is its own segment.
std::string EncodeKeyName(std::string_view name);

// The name a segment stands for: every "%" followed by two hex digits (either case) is
// that byte; any other byte, a lone "%" included, stays as it is.
std::string DecodeKeyName(std::string_view segment);

// Fills the listen address and port when empty and makes the automatic-mode
// switch "TRUE" unless it reads TRUE or FALSE in any letter case.
void ApplyLoadDefaults(TDataNode& tree);

// The language the stored value names ("FR" or "US", any letter case); otherwise
// the system's default, which is then written back.
std::string ChooseLanguage(TDataNode& tree, bool systemIsFrench);

}  // namespace courlane
