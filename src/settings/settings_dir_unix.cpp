#include <unistd.h>

#include "settings_dir.h"
#include "user_folders.h"

namespace courlane {

std::string DirWithDelimiter(const std::string& dir) {
    if (dir.empty() || dir.back() == '/')
        return dir;
    return dir + '/';
}

std::string ProgramDir() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

std::string UserSettingsDir() {
    return XdgUserDir("XDG_CONFIG_HOME", ".config") + "/courlane";
}

}  // namespace courlane
