// TApplicationCore: the program without its toolkit. It runs the start-up sequence and the
// shutdown, and holds the parts that do the rest: the settings and their file, the texts and
// the language, the routing (the relay and upstream selection), the hand-over of what relay
// threads report to the user-interface thread, and the options window's controller. A front
// end (Qt, Win32) gives it the views of main_view.h and calls the handlers below from its
// controls' events.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core_params.h"
#include "core_settings.h"
#include "data_node.h"
#include "main_view.h"
#include "options_controller.h"
#include "routing.h"
#include "tray_status.h"
#include "ui_handover.h"
#include "ui_texts.h"

namespace courlane {

class TApplicationCore {
public:
    TApplicationCore(TAppCoreParams params, TViews views);
    // Saves the settings and ends the relay (Shutdown), unless that already ran.
    ~TApplicationCore();
    TApplicationCore(const TApplicationCore&) = delete;
    TApplicationCore& operator=(const TApplicationCore&) = delete;

    // The start-up sequence (FormCreate: InitSoft, then the window's first state and the boxes
    // a failed start-up shows). User-interface thread, once.
    void Start();
    // Start-up asked for the program to end (the hosts alias could not be made).
    bool TerminateRequested() const { return terminateRequested_; }
    // On a first start (no settings file before it) in automatic mode, where none of the
    // machine's addresses is one that discovery could use, opens the options page with a
    // notice on the three modes. Later starts, and starts without a display, do nothing.
    void ExplainModesOnFirstStart();
    // Saves the settings and ends the relay, whose handlers then run no more (FormDestroy).
    // Runs once.
    void Shutdown();

    // The options window (user-interface thread). The front ends' handlers of the same
    // behaviour carry the form's names, given after each.
    // OK: checks the edits, stores and saves them, hides the window (btnValideParamClick).
    void AcceptOptions() { options_.Accept(); }
    // Cancel, Escape, the close box: the stored settings come back (btnCancelClick).
    void CancelOptions() { options_.Cancel(); }
    // A language button was picked; the selected one again does nothing (rbFrenchClick).
    void SwitchLanguage(bool french) { options_.SwitchLanguage(french); }
    // The automatic-mode box changed (AutomaticTunnellingModeClick).
    void AutomaticModeChanged() { options_.AutomaticModeChanged(); }
    // The window became visible: new network connections, the logon start (FormShow).
    void OptionsShown() { options_.Shown(); }

    // The tray menu (user-interface thread).
    // The menu's captions in the current language.
    TTrayMenuTexts MenuTexts() const;
    // The menu opens: its captions and the status line (TrayMenuPopup).
    void MenuOpening();
    // The options page (menuOptionClick), the about page (menuAboutClick).
    void ShowOptions() { options_.Show(TPage::Options); }
    void ShowAbout() { options_.Show(TPage::About); }
    // What menuSiteAuteurClick and MenuEmailAuteurClick open.
    std::string SiteUrl() const { return GetLangText("URL1"); }
    std::string EmailUrl() const { return GetLangText("EMAIL1"); }
    // Ends the program; the settings are saved on the way out.
    void Quit();

    // Takes what other threads handed over (hint, labels, notices, listen state, status line)
    // and shows it. The user-interface thread's pass that TUiThread::RequestPass asks for.
    void TakeHandover() {
        handover_.TakeHandover();
        options_.TakePhoneBook();
    }

    // Tells the user whether the relay listens: the icon, the hint, the menu's status line.
    // reason says why not: a text key of the tables ("ListenInUse"), shown in the current
    // language and again after a language switch, or a text shown as it stands. Any thread.
    void ShowListenState(bool listening, const std::string& reason = {}) {
        handover_.ShowListenState(listening, reason);
    }

    std::string GetLangText(const std::string& key) const { return texts_.GetLangText(key); }
    std::string CurrentLanguage() const { return texts_.CurrentLanguage(); }
    TDataNode& Settings() { return settings_.Tree(); }
    std::recursive_mutex& RouteLock() { return settings_.RouteLock(); }
    // The listen state as the user sees it (user-interface thread).
    const TListenState& ListenState() const { return handover_.ListenState(); }
    // The hint as last shown (user-interface thread).
    const std::string& Hint() const { return handover_.Hint(); }
    // A status line is being built, or asked for, and not shown yet (user-interface thread).
    bool StatusLinePending() const { return handover_.StatusLinePending(); }
    // The relay's listening port (0 when it does not listen).
    int ListeningPort() const { return routing_.ListeningPort(); }

private:
    void InitSoft();
    // The phone book's new entries into the settings, saved.
    void SyncRasEntries();

    TViews views_;
    TAppCoreParams params_;
    TUiTexts texts_;                   // both text tables and the language
    TCoreSettings settings_;           // the tree, its file and RouteLock
    TUiHandover handover_;             // what other threads hand over, and the tray's words
    TRouting routing_;                 // the relay and upstream selection
    TOptionsController options_;       // OK, Cancel, the language, the grid
    bool terminateRequested_ = false;  // end as soon as the loop starts
    bool shutDown_ = false;            // Shutdown ran
    bool firstStart_ = false;          // no settings file was there at start
    std::string loadNotice_;           // why saves are off, said once at start
};

}  // namespace courlane
