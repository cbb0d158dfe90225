// The program's window and relay, built as its entry point builds them, in a host that also
// presses a button of the options window for each line on standard input: "ok" saves the
// settings, "cancel" reloads them from the file. While it runs, the program has no other
// trigger for a save than its window. After each press it prints "done".
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <string>

#include "dialup_service_nm.h"
#include "info_window.h"
#include "main_window.h"
#include "quit_signals.h"
#include "socket_layer.h"

int main(int argc, char** argv) {
    using namespace courlane;
    SocketLayer();
    CatchQuitSignals();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    auto frmMain = std::make_unique<TfrmMain>(std::make_unique<TNmDialUpService>());
    TForm1 Form1;
    frmMain->SetInfoWindow(&Form1);
    TQuitSignals quitSignals;
    QObject::connect(&quitSignals, &TQuitSignals::quitRequested, frmMain.get(), &TfrmMain::Quit);

    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "ok")
                frmMain->btnValideParam->click();
            else if (command == "cancel")
                frmMain->btnCancel->click();
            std::printf("done\n");
            std::fflush(stdout);
        }
    });

    const int code = QApplication::exec();
    frmMain.reset();
    return code;
}
