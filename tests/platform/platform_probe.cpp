// Command-line probe of the platform calls that depend on the process's
// environment, run by test_platform.py. It creates no QCoreApplication on
// purpose: none of these calls may need one.
//   platform_probe install-path      prints [value]
//   platform_probe french            prints 1 or 0
//   platform_probe lock <path>       prints acquired, busy or unheld; when
//                                    acquired, holds the lock until stdin closes
//   platform_probe lock-child <path> the same, and leaves a child process
//                                    (sleep) running while it holds the lock
#include <spawn.h>
#include <unistd.h>
#include <iostream>
#include <string>

#include "install_settings.h"
#include "instance_lock.h"
#include "os_language.h"

extern char** environ;

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "install-path" && argc == 2) {
        std::cout << '[' << courlane::InstallationPath() << ']' << std::endl;
        return 0;
    }
    if (cmd == "french" && argc == 2) {
        std::cout << (courlane::UserLanguageIsFrench() ? 1 : 0) << std::endl;
        return 0;
    }
    if ((cmd == "lock" || cmd == "lock-child") && argc == 3) {
        courlane::TInstanceLock lock;
        if (!lock.TryAcquire(argv[2])) {
            std::cout << "busy" << std::endl;
            return 0;
        }
        if (cmd == "lock-child") {
            // A program launched while the lock is held, such as a browser
            // opened from the menu, outlives us: it must not inherit the lock.
            pid_t child;
            char sleepArg[] = "sleep";
            char seconds[] = "60";
            char* childArgv[] = {sleepArg, seconds, nullptr};
            if (posix_spawnp(&child, "sleep", nullptr, nullptr, childArgv, environ) != 0) {
                return 4;
            }
            std::cout << "child " << child << std::endl;
        }
        std::cout << (lock.Held() ? "acquired" : "unheld") << std::endl;
        char c;
        while (read(0, &c, 1) > 0) {
        }
        return 0;
    }
    std::cerr << "usage: platform_probe install-path | french | lock <path> | lock-child <path>\n";
    return 2;
}
