#include "process_limits.h"

#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace courlane {

namespace {

// The right to listen on a port below 1024 is needed for the relay's bind alone. Once the
// relay listens it is dropped, so that nothing the program does later can use it.
// Capabilities belong to each thread and a thread changes only its own: the main thread
// drops it, then asks every other thread to do the same through a signal of its own.
constexpr int kBindRight = CAP_NET_BIND_SERVICE;
std::atomic<int> gThreadsDropped{0};  // threads that have run the drop in the signal handler

// Drops the right from the calling thread's effective, permitted, inheritable and ambient
// sets; raw system calls only, so that a signal handler may run it. False when the thread
// did not hold it.
bool DropOwnBindRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, kBindRight, 0, 0);
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const __u32 keep = ~(__u32{1} << (kBindRight % 32));
    auto& word = data[kBindRight / 32];
    if (((word.effective | word.permitted | word.inheritable) & ~keep) == 0)
        return false;
    word.effective &= keep;
    word.permitted &= keep;
    word.inheritable &= keep;
    syscall(SYS_capset, &header, data);
    return true;
}

void DropBindRightSignal(int) {
    const int saved = errno;
    DropOwnBindRight();
    gThreadsDropped.fetch_add(1);
    errno = saved;
}

// The ids of the process's threads now.
std::vector<pid_t> ThreadIds() {
    std::vector<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        closedir(dir);
    }
    return ids;
}

}  // namespace

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void DropBindRight() {
    // Every thread started with the main thread's sets: without the right here, none has it.
    if (!DropOwnBindRight())
        return;
    struct sigaction action {};
    action.sa_handler = DropBindRightSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int dropSignal = SIGRTMIN + 4;  // the handler stays: a late delivery must not kill us
    if (sigaction(dropSignal, &action, nullptr) != 0)
        return;
    // A thread that an unchanged thread creates meanwhile inherits the right: look again until
    // a look finds no thread that was not asked. A thread that blocks the signal is waited
    // for briefly only.
    std::set<pid_t> asked{static_cast<pid_t>(syscall(SYS_gettid))};
    for (int round = 0; round < 10; ++round) {
        int expected = gThreadsDropped.load();
        bool fresh = false;
        for (pid_t id : ThreadIds()) {
            if (!asked.insert(id).second)
                continue;
            fresh = true;
            if (syscall(SYS_tgkill, getpid(), id, dropSignal) == 0)
                ++expected;
        }
        if (!fresh)
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (gThreadsDropped.load() < expected && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace courlane
