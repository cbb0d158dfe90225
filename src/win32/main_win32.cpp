// Entry point of the Windows program: the socket library, one instance, the windows, the
// message loop, and the shutdown that saves the settings.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "application_core.h"
#include "command_line_answer.h"
#include "dialup_service_ras.h"
#include "install_settings.h"
#include "instance_lock.h"
#include "machine_params.h"
#include "message_box.h"
#include "os_language.h"
#include "program_version.h"
#include "resource_ids.h"
#include "tray_view.h"
#include "tray_window.h"
#include "ui_thread.h"
#include "view_texts.h"
#include "wide_text.h"
#include "win32_main_window.h"

namespace {

using namespace courlane;

// The program's icon at the size of the notification area.
HICON SmallIcon(HINSTANCE instance, int id) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
}

// Asks the shell to open a web or mail address; its failure is not reported.
void OpenAddress(HWND owner, const std::string& address) {
    ShellExecuteW(owner, L"open", Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Asks the running instance's window to show the options, waiting for its answer at most a
// second at a time (and never past the deadline); true once it took the request.
bool AskFirstToShow(std::chrono::steady_clock::time_point deadline) {
    HWND first = FindWindowW(TTrayWindow::ClassName(), nullptr);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (first == nullptr || left <= 0)
        return false;
    DWORD_PTR answer = 0;
    const UINT wait = static_cast<UINT>(std::min<long long>(left, 1000));
    return SendMessageTimeoutW(first, TTrayWindow::ShowRequestMessage(), 0, 0, SMTO_ABORTIFHUNG,
                               wait, &answer) != 0 &&
           answer == static_cast<DWORD_PTR>(TTrayWindow::ShowTaken);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // --help, --version and unknown arguments are answered before any lock, setting or file.
    if (const auto code =
            AnswerProcessCommandLine(UserLanguageIsFrench(), VersionText(ProgramVersion())))
        return *code;
    StartSocketLayer();  // the socket library, before anything else

    // One instance: a second start asks the first one for its window, and ends; one that
    // finds the first ending waits for it, and runs.
    TInstanceLock lock;
    if (TakeStartTurn(lock, InstanceLockPath(), AskFirstToShow) != EStartTurn::Run)
        return 0;  // shown; or the first neither answers nor ends, and runs on

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    HICON icon = SmallIcon(instance, IDI_COURLANE);
    HICON notListening = SmallIcon(instance, IDI_NOT_LISTENING);

    // The windows. The tray's handlers call the core, made once every view exists.
    std::unique_ptr<TApplicationCore> core;
    std::unique_ptr<TWin32MainWindow> frmMain;
    // A handler that runs only once the core exists (a message may come during start-up).
    auto onCore = [&core](void (*handler)(TApplicationCore&)) {
        return [&core, handler] {
            if (core)
                handler(*core);
        };
    };
    auto open = [&](std::string (TApplicationCore::*address)() const) {
        return [&core, &frmMain, address] {
            if (core)
                OpenAddress(frmMain->Handle(), ((*core).*address)());
        };
    };
    TTrayHandlers handlers;
    handlers.TrayMenuPopup = onCore([](TApplicationCore& c) { c.MenuOpening(); });
    handlers.menuOptionClick = onCore([](TApplicationCore& c) { c.ShowOptions(); });
    handlers.menuAboutClick = onCore([](TApplicationCore& c) { c.ShowAbout(); });
    handlers.menuSiteAuteurClick = open(&TApplicationCore::SiteUrl);
    handlers.MenuEmailAuteurClick = open(&TApplicationCore::EmailUrl);
    handlers.Quit = onCore([](TApplicationCore& c) { c.Quit(); });
    // A click on a notice, and a second start, bring up the options page; a second start
    // during start-up is answered at once, and its window shown once start-up is over.
    handlers.noticeClicked = handlers.menuOptionClick;
    bool started = false;
    bool showWanted = false;
    handlers.showRequested = [&core, &started, &showWanted] {
        if (!started)
            showWanted = true;
        else if (core)
            core->ShowOptions();
    };
    handlers.uiPass = onCore([](TApplicationCore& c) { c.TakeHandover(); });
    // Logoff or shutdown: the process ends when the handler returns, so the settings are
    // saved and the relay ended here, as Quit's way out would.
    handlers.endSession = onCore([](TApplicationCore& c) { c.Shutdown(); });

    TTrayWindow trayWindow(handlers, icon, notListening);
    TWin32UiThread ui(trayWindow);
    TWin32TrayView trayView(trayWindow);
    frmMain = std::make_unique<TWin32MainWindow>(instance);
    // The icon is in the notification area from the start, its hint empty until start-up
    // sets it. Without a notification area (no display) the program runs on without it.
    if (TTrayIcon* trayIcon = trayWindow.Icon())
        trayIcon->Add();

    // The services of Windows (src/platform) into the core.
    TAppCoreParams params = MachineParams(InstallationPath);
    params.dialUp = std::make_unique<TRasDialUpService>();
    params.systemFrench = UserLanguageIsFrench();
    params.version = ProgramVersion();
    try {
        core = std::make_unique<TApplicationCore>(
            std::move(params), TViews{trayView, *frmMain, *frmMain, *frmMain, ui});
        TApplicationCore& app = *core;  // the window's controls reach the core
        frmMain->SetEvents({[&app] { app.AcceptOptions(); }, [&app] { app.CancelOptions(); },
                            [&app](bool french) { app.SwitchLanguage(french); },
                            [&app] { app.AutomaticModeChanged(); },
                            [&app] { app.OptionsShown(); }});
        core->Start();
    } catch (const std::exception& e) {
        ShowErrorBox(nullptr, e.what());
        return 1;
    }
    started = true;
    int code = 0;
    if (!core->TerminateRequested()) {
        if (showWanted)
            core->ShowOptions();
        core->ExplainModesOnFirstStart();
        // The keyboard moves between the controls of whichever window of ours is active.
        code = ui.Run([](MSG& message) {
            HWND active = GetActiveWindow();
            return active != nullptr && IsDialogMessageW(active, &message) != FALSE;
        });
    }
    trayWindow.StopTakingShowRequests();  // ending: a start from now on waits for the lock
    frmMain->SetEvents({});               // no control reaches the core from here on
    core.reset();                         // Shutdown: saves the settings and ends the relay
    frmMain.reset();
    DestroyIcon(icon);
    DestroyIcon(notListening);
    return code;
}
