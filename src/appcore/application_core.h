// TApplicationCore: the program without its toolkit. It owns the settings and their file, the
// texts and the language, the relay and upstream selection, the connection count, the listen
// state, the notices and the status line, runs the start-up sequence and the shutdown, and
// handles OK, Cancel, the language switch and the tray menu. A front end (Qt, Win32) gives it
// the three views of main_view.h and forwards its controls' events to the handlers below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection_count.h"
#include "data_node.h"
#include "main_view.h"
#include "settings_file.h"
#include "tray_status.h"
#include "ui_texts.h"

struct sockaddr_in;

namespace courlane {

class TDialUpService;
class TMxResolver;
class TTcpMappedPort;
class TTcpServer;
class TTcpServerThread;
struct TMxDiscovery;
struct TUpstreamFailure;

// What differs per machine and per operating system, and what tests replace.
struct TAppCoreParams {
    std::unique_ptr<TDialUpService> dialUp;  // the dial-up or network connections
    std::string hostsPath;                   // the system's hosts file
    // The settings file's folder, ending in a delimiter (asked at each load and save).
    std::function<std::string()> settingsDir;
    std::string executablePath;  // the command that starts the program at logon
    std::string autoStartDir;    // where the logon-start entry goes (Linux)
    bool systemFrench = false;   // the user's language is French
    // MX discovery's parts (local addresses, reverse lookup, MX query); none: the machine's.
    std::function<TMxDiscovery()> mxDiscovery;
    // The local time as the provider table stores it; none: NowText.
    std::function<std::string()> nowText;
    // The clock of the notice throttle and of the hint's update interval.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Least time between two updates of the hint and the status labels.
    std::chrono::milliseconds statusInterval{100};
};

class TApplicationCore {
public:
    TApplicationCore(TAppCoreParams params, TTrayView& tray, TWindowView& window, TUiThread& ui);
    // Saves the settings and ends the relay (FormDestroy), unless that already ran.
    ~TApplicationCore();
    TApplicationCore(const TApplicationCore&) = delete;
    TApplicationCore& operator=(const TApplicationCore&) = delete;

    // The start-up sequence (InitSoft, then the window's first state and the boxes a failed
    // start-up shows). User-interface thread, once.
    void FormCreate();
    // Start-up asked for the program to end (the hosts alias could not be made).
    bool TerminateRequested() const { return terminateRequested_; }
    // On a first start (no settings file before it) in automatic mode, where none of
    // localAddresses is one that discovery could use, opens the options page with a notice on
    // the three modes. Later starts, and starts without a display, do nothing.
    void ExplainModesOnFirstStart(const std::vector<std::string>& localAddresses);
    // Saves the settings and ends the relay, whose handlers then run no more. Runs once.
    void FormDestroy();

    // Reads the settings file, applies the load defaults and decides the language.
    bool LoadSettings();

    // Handlers of the window's controls (user-interface thread).
    void btnValideParamClick();           // OK
    void btnCancelClick();                // Cancel, Escape, the window's close box
    void rbFrenchClick(bool french);      // a language button was picked (again: nothing)
    void AutomaticTunnellingModeClick();  // the automatic-mode box changed
    void FormShow();                      // the window became visible

    // Handlers of the tray menu (user-interface thread).
    void TrayMenuPopup();    // the menu opens: captions and the status line
    void menuOptionClick();  // the options page
    void menuAboutClick();   // the about page
    std::string SiteUrl() const { return GetLangText("URL1"); }     // menuSiteAuteurClick opens it
    std::string EmailUrl() const { return GetLangText("EMAIL1"); }  // MenuEmailAuteurClick opens it
    void Quit();  // ends the program; the settings are saved on the way out

    // Takes what other threads handed over (hint, labels, notices, listen state, status line)
    // and shows it. The user-interface thread's pass that TUiThread::RequestPass asks for.
    void TakeHandover();

    // Tells the user whether the relay listens: the icon, the hint, the menu's status line.
    // reason says why not: a text key of the tables ("ListenInUse"), shown in the current
    // language and again after a language switch, or a text shown as it stands. Any thread.
    void ShowListenState(bool listening, const std::string& reason = {});

    std::string GetLangText(const std::string& key) const { return texts_.GetLangText(key); }
    std::string CurrentLanguage() const { return texts_.CurrentLanguage(); }
    TDataNode& Settings() { return *SettingsTree; }
    std::recursive_mutex& RouteLock() { return routeLock_; }
    // The listen state as the user sees it (user-interface thread).
    const TListenState& ListenState() const { return listenState_; }
    // The hint as last shown (user-interface thread).
    const std::string& Hint() const { return hint_; }
    // The relay's listening port (0 when it does not listen).
    int ListeningPort() const;

private:
    void InitSoft();
    void ApplyLanguage();
    void ShowSettings();
    void SaveInDataNode();
    void SyncRasEntries();
    void LoadRasGrid();
    void SaveRasGrid();
    void ActivateTunnelling();
    std::string SettingsFileName() const;
    bool LoadSettingsFile();
    bool SaveSettingsFile();
    // RouteLock for the user-interface thread, which keeps serving events while a relay thread
    // holds it.
    std::unique_lock<std::recursive_mutex> LockRoute();
    // Relay handlers (accepting and connection threads).
    void TunnellingCreateThread(TTcpServer* connection, TTcpServerThread*& thread);
    void TunnellingUpstreamFailed(TTcpServer* client, const TUpstreamFailure& failure);
    void TunnellingConnect();
    void TunnellingDisconnect();
    void TunnellingListenStopped(const sockaddr_in& endpoint, const std::string& reason);
    // Hands a hint for count to the user-interface thread; lastClosed also empties LabelAddr.
    // RouteLock held, so the hint shown last is the latest count's.
    void ShowConnections(int32_t count, bool lastClosed);
    // Hands the upstream's name to the user-interface thread for LabelAddr.
    void ShowUpstream(const std::string& host);
    // A notice of a refused or failed connection, one per reason per minute; any thread.
    void Notify(const TFailureNotice& notice);
    // Asks for a pass unless one is asked for already; handoverLock_ held.
    void RequestPassLocked();
    // A change of the hint or the labels waits: asks for a pass unless one will take it.
    void RequestStatusLocked();
    // Shows the hint and the labels handed over, at most once per interval.
    void TakeStatusChange(bool force);
    // The hint for the latest count, or why the relay is not listening; LabelCnx repeats it.
    void ShowHint();
    // Builds the hint again in the current language, at once.
    void RefreshHint();
    // Sets the menu's status line from the settings and the relay's state.
    void RefreshStatusLine();
    // Takes the size an earlier run stored; puts the size into the settings when the user
    // changed it (true when it did).
    void RestoreWindowSize();
    bool RememberWindowSize();
    TViewTextFn LangText() const;

    TTrayView& tray_;
    TWindowView& window_;
    TUiThread& ui_;
    TAppCoreParams params_;
    std::thread::id uiThread_;  // the thread that made the core: the user-interface thread

    std::recursive_mutex routeLock_;             // guards the settings during selection and changes
    TUiTexts texts_;                             // both text tables and the language
    std::unique_ptr<TDataNode> SettingsTree;     // every setting
    TSettingsStore settingsStore_;               // load and save of the settings file
    bool terminateRequested_ = false;            // end as soon as the loop starts
    bool ListenSettingsChanged = false;          // OK changed the listen address or port
    bool destroyed_ = false;                     // FormDestroy ran
    bool firstStart_ = false;                    // no settings file was there at start
    std::string loadNotice_;                     // why saves are off, said once at start
    bool frenchSelected_ = false;                // rbFrench is the selected button
    bool statusLineWanted_ = false;              // the next pass builds the status line again
    TListenState listenState_;                   // whether and where the relay listens
    std::string countHint_;                      // the hint for the latest count
    std::string hint_;                           // the hint as shown
    TNoticeThrottle noticeThrottle_;             // notices shown in the last minute
    std::unique_ptr<TMxResolver> MxResolver;     // MX discovery with its cache
    std::unique_ptr<TDialUpService> dialUp_;     // the machine's network connections
    std::unique_ptr<TTcpMappedPort> Tunnelling;  // the relay
    TConnectionCounter ActiveConnections;        // open relayed connections, under RouteLock
    std::thread statusWorker_;                   // builds the menu's status line
    bool statusBusy_ = false;                    // statusWorker_ has a line to hand over
    bool statusAgain_ = false;                   // asked for again meanwhile
    std::optional<std::chrono::steady_clock::time_point> lastStatusShown_;  // UI thread

    // What other threads hand over to the user-interface thread, under handoverLock_.
    std::mutex handoverLock_;
    bool passRequested_ = false;                  // a pass is asked for
    bool statusRequested_ = false;                // a hint or label change waits to be shown
    std::optional<std::string> pendingHint_;      // the latest count's hint
    std::optional<std::string> pendingUpstream_;  // LabelAddr; empty clears it
    std::optional<std::string> statusLine_;       // the line statusWorker_ built
    std::vector<TFailureNotice> pendingNotices_;  // notices not yet shown
    std::optional<std::pair<bool, std::string>> pendingListen_;  // the latest listen state
};

}  // namespace courlane
