/*
 * Turns the quit signals into a Qt signal through a self-pipe. The handler only writes a byte. A
 * notifier on the read end runs Drain on the loop's thread, which empties the pipe and emits
 * quitRequested.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "quit_signals.h"

namespace courlane {

namespace {

int pipeFds[2] = {-1, -1};  // self-pipe: the handler writes, the loop reads

void OnSignal(int) {
    // errno is restored because write may change it under the interrupted code.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchQuitSignals() {
    // Installs once; if the pipe fails, the signals keep their default handling.
    if (pipeFds[0] >= 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent) {
    CatchQuitSignals();
    if (pipeFds[0] < 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TQuitSignals::Drain);
}

void TQuitSignals::Drain() {
    char buffer[64];
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    emit quitRequested();
}

}  // namespace courlane
