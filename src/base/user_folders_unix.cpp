/*
 * Finds the user's home and XDG base folders from the environment, falling back to the password
 * database for home, and checks a folder's privacy with lstat.
 */
#include "user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace courlane {

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd* pw = ::getpwuid(::getuid());
    // Gives an empty string when neither source names a home.
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

std::string XdgUserDir(const char* variable, const std::string& underHome) {
    const char* dir = std::getenv(variable);
    if (dir != nullptr && dir[0] == '/')
        return dir;
    return HomeDir() + "/" + underHome;
}

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so a link to a private folder fails. The mask 077 covers every
    // group and other permission bit.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace courlane
