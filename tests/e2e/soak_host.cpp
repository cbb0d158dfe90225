// The program's window and relay, built as its entry point builds them, in a host that also
// works the options window for each line on standard input: "ok" presses OK (the settings
// are saved), "cancel" presses Cancel (they are reloaded from the file), "show" opens the
// window as the tray menu does, "type<TAB>edit<TAB>text" types into an edit, and
// "server<TAB>connection<TAB>host" types a server into that connection's grid row. While
// it runs, the program has no other trigger for a save than its window. After each
// command it prints "done", or "missing" for an edit or row that is not there.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "dialup_service_nm.h"
#include "info_window.h"
#include "install_settings.h"
#include "machine_params.h"
#include "main_window.h"
#include "os_language.h"
#include "program_version.h"
#include "quit_signals.h"

int main(int argc, char** argv) {
    using namespace courlane;
    StartSocketLayer();
    CatchQuitSignals();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    TAppCoreParams params = MachineParams(InstallationPath);
    params.dialUp = std::make_unique<TNmDialUpService>();
    params.systemFrench = UserLanguageIsFrench();
    params.version = ProgramVersion();
    auto frmMain = std::make_unique<TfrmMain>(std::move(params));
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
            const QStringList fields = QString::fromStdString(command).split('\t');
            bool found = true;
            if (command == "ok") {
                frmMain->btnValideParam->click();
            } else if (command == "cancel") {
                frmMain->btnCancel->click();
            } else if (command == "show") {
                frmMain->menuOptionClick();
            } else if (fields.size() == 3 && fields[0] == "type") {
                auto* edit = frmMain->findChild<QLineEdit*>(fields[1]);
                found = edit != nullptr;
                if (found)
                    edit->setText(fields[2]);
            } else if (fields.size() == 3 && fields[0] == "server") {
                auto* grid = frmMain->findChild<QTableWidget*>(QStringLiteral("RasGrid"));
                found = false;
                for (int r = 0; grid && r < grid->rowCount(); ++r) {
                    if (grid->item(r, 0) && grid->item(r, 0)->text() == fields[1]) {
                        grid->item(r, 1)->setText(fields[2]);
                        found = true;
                    }
                }
            }
            std::printf(found ? "done\n" : "missing\n");
            std::fflush(stdout);
        }
    });

    const int code = QApplication::exec();
    frmMain.reset();
    return code;
}
