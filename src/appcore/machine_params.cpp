#include "machine_params.h"

#include "autostart.h"
#include "file_replace.h"
#include "hosts_alias.h"
#include "program_file.h"
#include "settings_dir.h"
#include "settings_file.h"
#include "socket_layer.h"

namespace courlane {

TAppCoreParams MachineParams(std::function<std::string()> installationPath) {
    TAppCoreParams params;
    params.hostsPath = HostsFilePath();
    params.executablePath = ProgramFile();
    params.autoStartDir = AutoStartDir();
    // A program that cannot name its own file has no folder of its own to offer.
    std::string programDir =
        params.executablePath.empty() ? std::string() : FolderOf(params.executablePath);
    params.settingsDir = [installationPath = std::move(installationPath),
                          programDir = std::move(programDir)] {
        return GetSettingsDir(programDir, installationPath(), UserSettingsDir());
    };
    return params;
}

void StartSocketLayer() {
    SocketLayer();
}

}  // namespace courlane
