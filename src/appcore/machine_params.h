// The application core's parameters on this machine, which the two entry points complete with
// the operating system's services (src/platform).
#pragma once

#include <functional>
#include <string>

#include "core_params.h"

namespace courlane {

// The system's hosts file, the program's own file (what the logon start starts), the logon
// start's folder, and the settings folder, asked at each load and save by one precedence
// (GetSettingsDir): the installation's Path when set, else the program's folder where the user
// may write it, else the user's own folder. installationPath reads the installation's setting.
TAppCoreParams MachineParams(std::function<std::string()> installationPath);

// Starts the socket library; the entry points call it before anything else.
void StartSocketLayer();

}  // namespace courlane
