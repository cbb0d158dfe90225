// TfrmMain: the hidden main window that owns the settings, the texts and the relay.
#pragma once

#include <QWidget>
#include <memory>
#include <mutex>
#include <string>

#include "connection_count.h"
#include "data_node.h"
#include "settings_file.h"
#include "ui_texts.h"

class QLabel;

namespace courlane {

class TDialUpService;
class TTcpMappedPort;
class TTcpServer;
class TTcpServerThread;
struct TMxCache;
class TTrayIcon;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Runs the start-up sequence (FormCreate).
    explicit TfrmMain(std::unique_ptr<TDialUpService> dialUp);
    // Saves the settings and closes every relay (FormDestroy).
    ~TfrmMain() override;

    // Reads the settings file, applies the load defaults and decides the language.
    bool LoadSettings();
    // The language switch: "FR" or "US" becomes current and is written into the
    // tree only; the next save of the settings file stores it.
    void SwitchLanguage(const std::string& language);
    // Ends the program; the settings are saved on the way out.
    void Quit();
    // Shows the window on the options page (menuOptionClick).
    void menuOptionClick();
    // Shows the window on the about page (menuAboutClick).
    void menuAboutClick();
    // Shows the window on its current page, mapped and raised above the others.
    void BringUp();

    std::string GetLangText(const std::string& key) const { return texts_.GetLangText(key); }
    std::string CurrentLanguage() const { return texts_.CurrentLanguage(); }
    TDataNode& Settings() { return *SettingsTree; }
    std::recursive_mutex& RouteLock() { return routeLock_; }

private:
    void FormCreate();
    void InitSoft();
    void FormDestroy();
    void ActivateTunnelling();
    void TunnellingCreateThread(TTcpServer* connection, TTcpServerThread*& thread);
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
    // Hands a new hint to the user-interface thread; lastClosed also empties LabelAddr.
    void ShowConnections(int32_t count, bool lastClosed);
    // Makes the named page current and shows the window.
    void ShowPage(const char* page);

    std::recursive_mutex routeLock_;             // guards selection, MxCache and settings changes
    TUiTexts texts_;                             // both text tables and the language
    std::unique_ptr<TDataNode> SettingsTree;     // every setting
    TSettingsStore settingsStore_;               // load and save of the settings file
    bool terminateRequested_ = false;            // end as soon as the loop starts
    std::unique_ptr<TMxCache> MxCache;           // last successful MX discovery
    std::unique_ptr<TDialUpService> dialUp_;     // the machine's network connections
    std::unique_ptr<TTcpMappedPort> Tunnelling;  // the relay
    TConnectionCounter ActiveConnections;        // open relayed connections, under RouteLock
    TTrayIcon* TrayIcon = nullptr;               // the icon and its menu
    QLabel* LabelAddr = nullptr;                 // upstream of the latest connection
    QLabel* LabelCnx = nullptr;                  // the tray hint, repeated
};

}  // namespace courlane
