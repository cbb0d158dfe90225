/*
 * On Linux there is no Windows family, and the hosts file is /etc/hosts.
 */
#include "hosts_alias.h"

namespace courlane {

std::string GetWindowsFamily() {
    return std::string();
}

std::string HostsFilePath() {
    return "/etc/hosts";
}

}  // namespace courlane
