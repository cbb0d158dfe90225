// Loaded into the program with LD_PRELOAD by the tests: accept4 fails as Linux lets it fail
// when a new connection meets a network error, without taking a connection from the queue.
//   ACCEPT_SHIM_ERRNO    the errno number to fail with
//   ACCEPT_SHIM_FAIL_MS  every call fails during this many ms from the first call; 0 or
//                        unset: the first call only
//   ACCEPT_SHIM_LOG      a file that gets one byte per failed call
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
using Clock = std::chrono::steady_clock;

std::atomic<long> gFirstCall{0};  // steady-clock ticks of the first call, 0 before it
std::atomic<int> gCalls{0};

bool ShouldFail() {
    const char* error = std::getenv("ACCEPT_SHIM_ERRNO");
    if (error == nullptr)
        return false;
    const long now = static_cast<long>(Clock::now().time_since_epoch().count());
    long first = 0;
    gFirstCall.compare_exchange_strong(first, now);
    first = gFirstCall.load();
    const int call = ++gCalls;
    const char* window = std::getenv("ACCEPT_SHIM_FAIL_MS");
    const long windowMs = window != nullptr ? std::atol(window) : 0;
    if (windowMs <= 0)
        return call == 1;
    return Clock::duration(now - first) < std::chrono::milliseconds(windowMs);
}

void Record() {
    if (const char* log = std::getenv("ACCEPT_SHIM_LOG")) {
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "x", 1);
            ::close(fd);
        }
    }
}

}  // namespace

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    if (ShouldFail()) {
        Record();
        errno = std::atoi(std::getenv("ACCEPT_SHIM_ERRNO"));
        return -1;
    }
    static const auto real = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
    return real(fd, address, length, flags);
}
