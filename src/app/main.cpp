// Entry point: one instance, a hidden main window, the message loop.
#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "dialup_service_nm.h"
#include "info_window.h"
#include "instance_channel.h"
#include "instance_lock.h"
#include "main_window.h"
#include "messages.h"
#include "pictures.h"
#include "quit_signals.h"
#include "socket_layer.h"

namespace {

// The relay never uses select, so it may have as many descriptors as allowed.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Without any display the program runs on the offscreen platform.
void ChoosePlatform() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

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

}  // namespace

int main(int argc, char** argv) {
    using namespace courlane;
    if (const auto code = AnswerCommandLine(argc, argv, stdout, stderr))
        return *code;    // answered before any lock, setting or file is touched
    CatchQuitSignals();  // from the first moment: a signal waits for the loop
    SocketLayer();       // the socket library, before anything else

    TInstanceLock instance;
    const std::string lockPath = InstanceLockPath();
    if (!instance.TryAcquire(lockPath)) {
        // Another one runs; where it has no tray icon, it shows its window instead.
        RequestShow(InstanceChannelPath(lockPath));
        return 0;
    }

    RaiseDescriptorLimit();
    ChoosePlatform();
    int qtArgc = argc > 0 ? 1 : 0;  // every argument was answered above
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Courlane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Courlane"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());

    // The signals are read during start-up too, whose message boxes run loops of their
    // own: one that arrives then closes the box, and the program ends once start-up is
    // over, saving its settings as Quit does.
    std::unique_ptr<TfrmMain> frmMain;
    bool quitDuringStartUp = false;
    TQuitSignals quitSignals;
    QObject::connect(&quitSignals, &TQuitSignals::quitRequested, [&frmMain, &quitDuringStartUp] {
        if (frmMain) {
            frmMain->Quit();
            return;
        }
        quitDuringStartUp = true;
        EndMessageBoxes();
    });
    try {
        frmMain = std::make_unique<TfrmMain>(std::make_unique<TNmDialUpService>());
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
        return EXIT_FAILURE;
    }
    // A quit asked for during start-up (a signal, or the hosts alias that could not be made)
    // ends here, saving the settings: a queued quit could be taken before the loop runs, by a
    // wait for RouteLock that serves events, and be lost.
    if (quitDuringStartUp || frmMain->TerminateRequested()) {
        frmMain.reset();
        return 0;
    }
    // The relay is bound, or failed to be and is not tried again before the next start.
    DropBindRight();
    TForm1 Form1;
    frmMain->SetInfoWindow(&Form1);

    // A second start brings the window to the front; without a tray the icon cannot be
    // reached, and the window stands in for it from the start.
    TInstanceChannel channel;
    if (!IsHeadless()) {
        if (instance.Held())
            channel.Listen(InstanceChannelPath(lockPath));
        QObject::connect(&channel, &TInstanceChannel::showRequested, frmMain.get(), [&frmMain] {
            if (frmMain->isVisible())
                frmMain->BringUp();
            else
                frmMain->menuOptionClick();
        });
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            frmMain->menuOptionClick();
        frmMain->ExplainModesOnFirstStart();
    }

    const int code = QApplication::exec();
    frmMain.reset();
    return code;
}
