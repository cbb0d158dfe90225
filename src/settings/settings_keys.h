// The settings keys the program reads, and the defaults applied after each load.
#pragma once

#include <string>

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
inline constexpr char kWindowWidth[] = "Courlane.Window.Width";
inline constexpr char kWindowHeight[] = "Courlane.Window.Height";

// Fills the listen address and port when empty and makes the automatic-mode
// switch "TRUE" unless it reads TRUE or FALSE in any letter case.
void ApplyLoadDefaults(TDataNode& tree);

// The language the stored value names ("FR" or "US", any letter case); otherwise
// the system's default, which is then written back.
std::string ChooseLanguage(TDataNode& tree, bool systemIsFrench);

}  // namespace courlane
