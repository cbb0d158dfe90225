// Entry point: one instance, a hidden main window, the message loop.
#include <sys/resource.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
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
#include "tcp.h"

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

// The machine's addresses as automatic discovery sees them; none when they cannot be read.
std::vector<std::string> LocalAddresses() {
    try {
        return courlane::TTcp().LocalAddressList();
    } catch (const std::exception&) {
        return {};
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
    if (quitDuringStartUp) {
        frmMain.reset();
        return 0;
    }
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
        frmMain->ExplainModesOnFirstStart(LocalAddresses());
    }

    const int code = QApplication::exec();
    frmMain.reset();
    return code;
}
