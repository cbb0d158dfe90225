// Entry point: one instance, a hidden main window, the message loop. The services of the
// operating system (src/platform) are wired into the application core here.
#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "dialup_service_nm.h"
#include "info_window.h"
#include "install_settings.h"
#include "instance_channel.h"
#include "instance_lock.h"
#include "machine_params.h"
#include "main_window.h"
#include "messages.h"
#include "os_language.h"
#include "pictures.h"
#include "process_limits.h"
#include "program_version.h"
#include "quit_signals.h"
#include "view_texts.h"

namespace {

// Without any display the program runs on the offscreen platform.
void ChoosePlatform() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace courlane;
    if (argc > 1) {  // answered before any lock, setting or file is touched
        if (const auto answer =
                AnswerCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                  UserLanguageIsFrench(), VersionText(ProgramVersion()))) {
            std::FILE* stream = answer->isError ? stderr : stdout;
            std::fputs(answer->text.c_str(), stream);
            std::fflush(stream);
            return answer->exitCode;
        }
    }
    CatchQuitSignals();  // from the first moment: a signal waits for the loop
    StartSocketLayer();  // the socket library, before anything else

    // Another instance that runs shows its window (where it has no tray icon, the window
    // stands in for the icon); one that is ending gives the lock up soon, and this one runs.
    TInstanceLock instance;
    const std::string lockPath = InstanceLockPath();
    switch (TakeStartTurn(instance, lockPath, [&lockPath](auto deadline) {
        return RequestShow(InstanceChannelPath(lockPath), deadline);
    })) {
        case EStartTurn::Run:
            break;
        case EStartTurn::Shown:
            return 0;
        case EStartTurn::GaveUp:
            std::fprintf(stderr, "courlane: another instance holds %s and does not answer\n",
                         lockPath.c_str());
            return EXIT_FAILURE;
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

    // The channel listens from now on, so that a second start during start-up is not lost:
    // its request is answered at once and the window shown once start-up is over.
    TInstanceChannel channel;
    if (instance.Held())
        channel.Listen(InstanceChannelPath(lockPath));
    bool showWanted = false;
    QObject::connect(&channel, &TInstanceChannel::showRequested, [&frmMain, &showWanted] {
        if (!frmMain) {
            showWanted = true;
        } else if (!IsHeadless()) {
            if (frmMain->isVisible())
                frmMain->BringUp();
            else
                frmMain->menuOptionClick();
        }
    });
    TQuitSignals quitSignals;
    QObject::connect(&quitSignals, &TQuitSignals::quitRequested, [&frmMain, &quitDuringStartUp] {
        if (frmMain) {
            frmMain->Quit();  // as the menu's Quit, which first closes any box that is open
            return;
        }
        quitDuringStartUp = true;
        EndMessageBoxes();
    });
    try {
        TAppCoreParams params = MachineParams(InstallationPath);
        params.dialUp = std::make_unique<TNmDialUpService>();
        params.systemFrench = UserLanguageIsFrench();
        params.version = ProgramVersion();
        params.lowPortsOnlyAtStart = true;  // DropBindRight below, once the relay listens
        frmMain = std::make_unique<TfrmMain>(std::move(params));
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
        return EXIT_FAILURE;
    }
    // A quit asked for during start-up (a signal, or the hosts alias that could not be made)
    // ends here, saving the settings: a queued quit could be taken before the loop runs, by a
    // wait for RouteLock that serves events, and be lost.
    if (quitDuringStartUp || frmMain->TerminateRequested()) {
        channel.Close();
        frmMain.reset();
        return 0;
    }
    // The relay is bound, or failed to be. A later bind (OK) goes without the right: a port
    // below 1024 then waits for the next start.
    DropBindRight();
    TForm1 Form1;
    frmMain->SetInfoWindow(&Form1);

    // A second start brings the window to the front; without a tray the icon cannot be
    // reached, and the window stands in for it from the start.
    if (!IsHeadless()) {
        if (showWanted || !QSystemTrayIcon::isSystemTrayAvailable())
            frmMain->menuOptionClick();
        frmMain->ExplainModesOnFirstStart();
    }

    const int code = QApplication::exec();
    // Ending: a start from now on waits for the lock, which goes with this process.
    channel.Close();
    frmMain.reset();
    return code;
}
