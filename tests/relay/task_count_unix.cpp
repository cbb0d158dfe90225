/*
 * Counts this process's threads as the entries of /proc/self/task, skipping dot entries.
 */
#include <dirent.h>

#include "task_count.h"

namespace courlane::test {

int PlatformThreadCount() {
    DIR* dir = ::opendir("/proc/self/task");
    int n = 0;
    while (dirent* entry = ::readdir(dir)) {
        n += entry->d_name[0] != '.';
    }
    ::closedir(dir);
    return n;
}

}  // namespace courlane::test
