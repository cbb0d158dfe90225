// The main window of the program, its relay and its tray icon in a process that tests drive
// line by line on standard input; it answers on standard output.
//
//   state        -> "state<TAB>icon's tooltip<TAB>LabelCnx<TAB>LabelAddr" once pending display
//                   changes ran
//   hints        -> "hints<TAB>every hint set so far, TAB-separated"
//   status       -> once the status line in work is shown, "status<TAB>the menu's status
//   line<TAB>enabled|disabled<TAB>listening|muted"
//                   (the last field: which icon shows)
//   stop REASON  -> tells the window, from another thread, that the relay stopped listening
//                   for REASON; answers "ok" once the window has heard it
//   listen       -> the same for listening again
//   lang FR|US   -> picks the language's radio button; answers "ok"
//   menu         -> once a status line in work is shown, opens the menu as a left click on the
//                   icon does; answers
//                   "menu<TAB>visible<TAB>pointer x,y<TAB>menu x,y<TAB>captions, TAB-separated"
//   grab PATH    -> saves the open menu as a PPM picture; answers "band<TAB>x y w h"
//   close        -> closes the menu; answers "ok"
//   item NAME    -> chooses the menu item of that object name; answers
//                   "window<TAB>visible|hidden<TAB>object name of the current page"
//   quitbutton   -> "quitbutton<TAB>shown|hidden": the window's own Quit button
//   hide         -> hides the window; answers "ok"
//   quit         -> ends the program as the menu's Quit does
//
// It prints "ready" once start-up is over. The settings file lies beside this executable.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "band_menu.h"
#include "dialup_service_nm.h"
#include "install_settings.h"
#include "machine_params.h"
#include "main_window.h"
#include "os_language.h"
#include "program_version.h"
#include "tray_icon.h"

namespace {

using namespace courlane;

void Answer(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

QString LabelText(TfrmMain& window, const char* name) {
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

// Lets the loop run until the menu's status line, built on a thread of its own, is shown.
void WaitForStatusLine(TfrmMain& window) {
    QElapsedTimer waited;
    waited.start();
    while (window.StatusLinePending() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Run(TfrmMain& window, TTrayIcon& tray, QStringList& hints, const std::string& line) {
    QCoreApplication::sendPostedEvents();  // the display changes the relay threads handed over
    if (line == "status" || line == "menu")
        WaitForStatusLine(window);
    TBandMenu* menu = tray.Menu();
    if (line == "state") {
        Answer(QStringList{"state", tray.Icon()->toolTip(), LabelText(window, "LabelCnx"),
                           LabelText(window, "LabelAddr")}
                   .join('\t'));
    } else if (line == "hints") {
        Answer((QStringList{"hints"} + hints).join('\t'));
    } else if (line == "status") {
        Answer(QStringList{"status", tray.menuStatus->text(),
                           tray.menuStatus->isEnabled() ? "enabled" : "disabled",
                           tray.Listening() ? "listening" : "muted"}
                   .join('\t'));
    } else if (line.rfind("stop ", 0) == 0 || line == "listen") {
        const bool listening = line == "listen";
        const std::string reason = listening ? "" : line.substr(5);
        std::thread([&window, listening, reason] {
            window.ShowListenState(listening, reason);
        }).join();
        QCoreApplication::sendPostedEvents();
        Answer("ok");
    } else if (line.rfind("lang ", 0) == 0) {
        auto* button =
            window.findChild<QRadioButton*>(line.substr(5) == "FR" ? "rbFrench" : "rbEnglish");
        button->click();  // the language switch of the options page
        Answer(button->isChecked() ? "ok" : "not switched");
    } else if (line == "menu") {
        const QPoint pointer = QCursor::pos();
        emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
        QStringList answer{"menu", menu->isVisible() ? "visible" : "hidden",
                           QString("%1,%2").arg(pointer.x()).arg(pointer.y()),
                           QString("%1,%2").arg(menu->x()).arg(menu->y())};
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                answer << action->text();
        }
        Answer(answer.join('\t'));
    } else if (line.rfind("grab ", 0) == 0) {
        menu->grab().toImage().save(QString::fromStdString(line.substr(5)), "PPM");
        const QRect band = menu->BandRect();
        Answer(QString("band\t%1 %2 %3 %4")
                   .arg(band.x())
                   .arg(band.y())
                   .arg(band.width())
                   .arg(band.height()));
    } else if (line == "close") {
        menu->close();
        Answer("ok");
    } else if (line.rfind("item ", 0) == 0) {
        auto* action = menu->findChild<QAction*>(QString::fromStdString(line.substr(5)));
        if (action == nullptr) {
            Answer("no item");
            return;
        }
        action->trigger();
        Answer(QStringList{"window", window.isVisible() ? "visible" : "hidden",
                           window.Onglets->currentWidget()->objectName()}
                   .join('\t'));
    } else if (line == "quitbutton") {
        auto* quit = window.findChild<QPushButton*>(QStringLiteral("btnQuit"));
        Answer(
            QStringList{"quitbutton", quit && quit->isVisible() ? "shown" : "hidden"}.join('\t'));
    } else if (line == "hide") {
        window.hide();
        Answer("ok");
    } else if (line == "quit") {
        window.Quit();
    } else {
        Answer("unknown");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The machine's services, as the program's entry point wires them.
    TAppCoreParams params = MachineParams(InstallationPath);
    params.dialUp = std::make_unique<TNmDialUpService>();
    params.systemFrench = UserLanguageIsFrench();
    params.version = ProgramVersion();
    auto window = std::make_unique<TfrmMain>(std::move(params));
    auto* tray = window->findChild<TTrayIcon*>();
    if (tray == nullptr) {
        std::cerr << "no tray icon\n";
        return 1;
    }
    QStringList hints{tray->Hint()};
    QObject::connect(tray, &TTrayIcon::hintChanged,
                     [&hints](const QString& text) { hints << text; });

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            window->Quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            Run(*window, *tray, hints, line);
        }
    });
    Answer("ready");
    const int code = QApplication::exec();
    window.reset();
    return code;
}
