// TfrmMain: the hidden main window that owns the settings, the texts and the relay.
#pragma once

#include <QWidget>
#include <memory>
#include <mutex>
#include <string>

#include "data_node.h"
#include "settings_file.h"
#include "ui_texts.h"

class QLabel;

namespace courlane {

class TDialUpService;
class TTcpMappedPort;
class TTcpServer;
class TTcpServerThread;
class TMxResolver;
struct TUpstreamFailure;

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
    // Logs a connection whose upstream cannot be reached; refuses a loop with one line.
    void TunnellingUpstreamFailed(TTcpServer* client, const TUpstreamFailure& failure);
    void SyncRasEntries();
    std::string SettingsFileName() const;
    bool LoadSettingsFile();
    bool SaveSettingsFile();
    // Hands the upstream's name to the user-interface thread for LabelAddr.
    void ShowUpstream(const std::string& host);

    std::recursive_mutex routeLock_;             // guards the settings during selection and changes
    TUiTexts texts_;                             // both text tables and the language
    std::unique_ptr<TDataNode> SettingsTree;     // every setting
    TSettingsStore settingsStore_;               // load and save of the settings file
    bool terminateRequested_ = false;            // end as soon as the loop starts
    std::unique_ptr<TMxResolver> MxResolver;     // MX discovery with its cache
    std::unique_ptr<TDialUpService> dialUp_;     // the machine's network connections
    std::unique_ptr<TTcpMappedPort> Tunnelling;  // the relay
    QLabel* LabelAddr = nullptr;                 // upstream of the latest connection
};

}  // namespace courlane
