// TfrmMain: the options window, owner of the settings, the texts and the relay.
#pragma once

#include <netinet/in.h>

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection_count.h"
#include "data_node.h"
#include "hosts_alias.h"
#include "settings_file.h"
#include "tray_status.h"
#include "ui_texts.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace courlane {

class TAboutPage;
class TDesktopNotices;
class TDialUpService;
class TForm1;
class TOptionsPage;
class TTcpMappedPort;
class TTcpServer;
class TTcpServerThread;
class TMxResolver;
struct TUpstreamFailure;
class TTrayIcon;
class TStatusHandover;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Runs the start-up sequence (FormCreate); hostsPath is the system's hosts file.
    explicit TfrmMain(std::unique_ptr<TDialUpService> dialUp,
                      std::string hostsPath = HostsFilePath());
    // Saves the settings and closes every relay (FormDestroy).
    ~TfrmMain() override;

    // Reads the settings file, applies the load defaults and decides the language.
    bool LoadSettings();
    // The information window for the messages of the options flow.
    void SetInfoWindow(TForm1* form);
    // Ends the program; the settings are saved on the way out.
    void Quit();
    // Shows the window on the options page (menuOptionClick).
    void menuOptionClick();
    // Shows the window on the about page (menuAboutClick).
    void menuAboutClick();
    // Shows the window on its current page, mapped and raised above the others.
    void BringUp();
    // Start-up asked for the program to end (the hosts alias could not be made).
    bool TerminateRequested() const { return terminateRequested_; }
    // Tells the user whether the relay listens: the icon, the hint, the menu's status line.
    // reason says why not: a text key of the tables ("ListenInUse"), shown in the current
    // language and again after a language switch, or a text shown as it stands. Any thread.
    void ShowListenState(bool listening, const std::string& reason = {});
    // On a first start (no settings file before it) in automatic mode, where none of
    // localAddresses is one that discovery could use, opens the options window with a notice
    // on the three modes. Later starts, and starts without a display, do nothing.
    void ExplainModesOnFirstStart(const std::vector<std::string>& localAddresses);

    std::string GetLangText(const std::string& key) const { return texts_.GetLangText(key); }
    std::string CurrentLanguage() const { return texts_.CurrentLanguage(); }
    TDataNode& Settings() { return *SettingsTree; }
    std::recursive_mutex& RouteLock() { return routeLock_; }

    QTabWidget* Onglets;          // the options and about pages
    TOptionsPage* onglet1;        // the options page
    TAboutPage* OngletAbout;      // the about page
    QLabel* LabelAddr;            // upstream of the latest connection
    QLabel* LabelCnx;             // the tray hint, repeated
    QPushButton* btnValideParam;  // OK
    QPushButton* btnCancel;       // Cancel
    QPushButton* btnQuit;         // Quit, shown where no tray holds the menu's Quit

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape is Cancel and Enter is OK, wherever the focus is.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void InitSoft();
    void FormDestroy();
    void FormShow();
    void ApplyLanguage();
    void rbFrenchClick();
    void AutomaticTunnellingModeClick();
    void ShowSettings();
    void btnValideParamClick();
    void SaveInDataNode();
    void btnCancelClick();
    void LoadRasGrid();
    void SaveRasGrid();
    void ShowInfo(const std::string& text);
    // RouteLock for the user-interface thread, which keeps painting while a
    // relay thread holds it.
    std::unique_lock<std::recursive_mutex> LockRoute();
    void ActivateTunnelling();
    void TunnellingCreateThread(TTcpServer* connection, TTcpServerThread*& thread);
    // Logs a connection whose upstream cannot be reached; refuses a loop with one line.
    void TunnellingUpstreamFailed(TTcpServer* client, const TUpstreamFailure& failure);
    void SyncRasEntries();
    std::string SettingsFileName() const;
    bool LoadSettingsFile();
    bool SaveSettingsFile();
    // Hands the upstream's name to the user-interface thread for LabelAddr.
    void ShowUpstream(const std::string& host);
    // Counts an opening connection (relay thread).
    void TunnellingConnect();
    // Uncounts a closing connection (relay thread).
    void TunnellingDisconnect();
    // Hands a new hint to the user-interface thread; lastClosed also empties LabelAddr. Only
    // the latest hint is sure to show: one that a later one follows at once may be skipped.
    void ShowConnections(int32_t count, bool lastClosed);
    // The relay stopped listening by itself (accepting thread): one log line, and the icon,
    // the hint and the status line say so from then on.
    void TunnellingListenStopped(const sockaddr_in& endpoint, const std::string& reason);
    // Makes page the current page and shows the window.
    void ShowPage(QWidget* page);
    // The hint for the latest count, or why the relay is not listening; LabelCnx repeats it.
    void ShowHint();
    // Builds the hint again in the current language, at once.
    void RefreshHint();
    // Sets the menu's status line from the settings and the relay's state.
    void RefreshStatusLine();
    // Shows the line the status worker built (window's thread).
    Q_INVOKABLE void StatusLineReady();
    // Shows the notices other threads handed over (window's thread).
    Q_INVOKABLE void ShowPendingNotices();
    // Shows the listen state another thread handed over (window's thread).
    Q_INVOKABLE void ShowPendingListenState();
    // Shows a notice of a refused or failed connection, one per reason per minute; any thread.
    void Notify(const TFailureNotice& notice);
    // Centres the window on the screen's free area.
    void Centre();
    // Places the pages, the status labels and the buttons for the window's size.
    void LayOutForSize();
    // Takes the size an earlier run stored, within the screen.
    void RestoreWindowSize();
    // Puts the window's size into the settings when the user changed it; true when it did.
    bool RememberWindowSize();
    // Shows the Quit button only while no tray is there to hold the menu.
    void ShowQuitWithoutTray();

    std::recursive_mutex routeLock_;             // guards the settings during selection and changes
    TUiTexts texts_;                             // both text tables and the language
    std::unique_ptr<TDataNode> SettingsTree;     // every setting
    TSettingsStore settingsStore_;               // load and save of the settings file
    std::string hostsPath_;                      // where the alias line goes
    bool terminateRequested_ = false;            // end as soon as the loop starts
    bool ListenSettingsChanged = false;          // OK changed the listen address or port
    bool quitting_ = false;                      // closing ends the program, not Cancel
    TListenState listenState_;                   // whether and where the relay listens
    QString countHint_;                          // the hint for the latest count
    TNoticeThrottle noticeThrottle_;             // notices shown in the last minute
    bool firstStart_ = false;                    // no settings file was there at start
    QPointer<QMessageBox> modesNotice_;          // the first start's notice while it is open
    std::string loadNotice_;                     // why saves are off, said once at start
    TForm1* Form1 = nullptr;                     // the information window
    std::unique_ptr<TMxResolver> MxResolver;     // MX discovery with its cache
    std::unique_ptr<TDialUpService> dialUp_;     // the machine's network connections
    std::unique_ptr<TTcpMappedPort> Tunnelling;  // the relay
    TConnectionCounter ActiveConnections;        // open relayed connections, under RouteLock
    TTrayIcon* TrayIcon = nullptr;               // the icon and its menu
    TStatusHandover* Status = nullptr;           // hint and upstream from the relay threads
    TDesktopNotices* Notices = nullptr;          // notices of refused connections
    std::thread statusWorker_;                   // builds the menu's status line
    std::mutex handoverLock_;                    // guards what other threads hand over below
    std::string statusLine_;                     // the line statusWorker_ built last
    std::vector<TFailureNotice> pendingNotices_;                 // notices not yet shown
    std::optional<std::pair<bool, std::string>> pendingListen_;  // the latest listen state
    bool statusBusy_ = false;                                    // statusWorker_ has a line to post
    bool statusAgain_ = false;                                   // asked for again meanwhile
};

}  // namespace courlane
