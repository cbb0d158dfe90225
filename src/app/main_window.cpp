#include "main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QStandardPaths>
#include <exception>
#include <stdexcept>

#include "dialup_service.h"
#include "hosts_alias.h"
#include "install_settings.h"
#include "mail_resolver.h"
#include "mapped_port.h"
#include "messages.h"
#include "mx_discovery.h"
#include "os_language.h"
#include "ras_table.h"
#include "select_upstream.h"
#include "settings_keys.h"
#include "text_util.h"

namespace courlane {

TfrmMain::TfrmMain(std::unique_ptr<TDialUpService> dialUp)
    : QWidget(nullptr,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      MxCache(std::make_unique<TMxCache>()),
      dialUp_(std::move(dialUp)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Courlane"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    LabelAddr = new QLabel(this);
    LabelAddr->setObjectName(QStringLiteral("LabelAddr"));
    LabelAddr->setGeometry(8, 293, 321, 16);

    Tunnelling = std::make_unique<TTcpMappedPort>();
    Tunnelling->BoundIP = "127.0.0.1";
    Tunnelling->Port = 25;
    Tunnelling->OnCreateThread = [this](TTcpServer* connection, TTcpServerThread*& thread) {
        TunnellingCreateThread(connection, thread);
    };
    FormCreate();
}

TfrmMain::~TfrmMain() {
    FormDestroy();
}

void TfrmMain::FormCreate() {
    InitSoft();
}

void TfrmMain::InitSoft() {
    texts_.SetCurrentLanguage("US");
    SettingsTree =
        std::make_unique<TDataNode>(nullptr, "Courlane", "https://courlane.example.org/");
    LoadSettings();

    // The alias tells mail programs where the relay is; without it the program ends.
    // Only a dotted IPv4 address reaches the hosts file: anything else is left to the
    // relay's activation, which refuses it.
    bool messageShown = false;
    const std::string address = SettingsTree->ReadValue(kListenAddr);
    const bool aliasOk =
        !IsDottedIPv4(address) || SetHostsAlias(
                                      address, HostsFilePath(),
                                      [&messageShown](const std::string& text) {
                                          messageShown = true;
                                          ShowMessage(text);
                                      },
                                      [this](const std::string& key) { return GetLangText(key); });
    if (!aliasOk) {
        // A user must learn why the program is going away, also when writing failed.
        if (!messageShown)
            ShowMessage(GetLangText("HostError1") + "\r\n" + HostsFilePath());
        terminateRequested_ = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    SyncRasEntries();

    if (!terminateRequested_) {
        try {
            ActivateTunnelling();
        } catch (const std::exception& e) {
            ShowErrorBox(e.what());
        }
    }
}

bool TfrmMain::LoadSettings() {
    static const bool systemFrench = UserLanguageIsFrench();  // as the system said at start
    std::lock_guard lock(routeLock_);
    const bool loaded = LoadSettingsFile();
    ApplyLoadDefaults(*SettingsTree);
    texts_.SetCurrentLanguage(ChooseLanguage(*SettingsTree, systemFrench));
    return loaded;
}

void TfrmMain::SwitchLanguage(const std::string& language) {
    std::lock_guard lock(routeLock_);
    texts_.SetCurrentLanguage(language == "FR" ? "FR" : "US");
    SettingsTree->WriteValue(kLanguage, texts_.CurrentLanguage());
}

std::string TfrmMain::SettingsFileName() const {
    const std::string exeDir = QCoreApplication::applicationDirPath().toStdString();
    const std::string userDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
        "/courlane";
    return GetSettingsDir(exeDir, InstallationPath(), userDir) + texts_.DataFileName();
}

bool TfrmMain::LoadSettingsFile() {
    try {
        return settingsStore_.Load(*SettingsTree, SettingsFileName());
    } catch (const std::exception&) {
        return false;
    }
}

bool TfrmMain::SaveSettingsFile() {
    try {
        return settingsStore_.Save(*SettingsTree, SettingsFileName());
    } catch (const std::exception&) {
        return false;
    }
}

void TfrmMain::SyncRasEntries() {
    {
        std::lock_guard lock(routeLock_);
        MergeRasEntries(*SettingsTree, *dialUp_, NowText);
    }
    SaveSettingsFile();
}

void TfrmMain::ActivateTunnelling() {
    Tunnelling->SetActive(false);
    const std::string address = SettingsTree->ReadValue(kListenAddr);
    if (!IsDottedIPv4(address))
        throw std::runtime_error("'" + address + "' is not a valid IPv4 address.");
    Tunnelling->BoundIP = address;
    const std::string portText = SettingsTree->ReadValue(kListenPort);
    int port = 0;
    if (!StrToInt32(portText, port)) {
        throw std::runtime_error("'" + portText + "' is not a valid integer value.");
    }
    Tunnelling->Port = port;
    Tunnelling->SetActive(true);
}

void TfrmMain::TunnellingCreateThread(TTcpServer* connection, TTcpServerThread*& /*thread*/) {
    TUpstreamChoice choice;
    try {
        std::lock_guard lock(routeLock_);
        const TMxDiscovery discovery{
            [] { return TTcp().LocalAddressList(); },  // a fresh list for every discovery
            [](const std::string& address) { return TTcp::LookupHostName(address); },
            [](const std::string& domain) { return MailResolver(domain); },
        };
        choice = SelectUpstream(
            *SettingsTree, *dialUp_, [&] { return GetResolveIP(*MxCache, routeLock_, discovery); },
            [this](const std::string& key) { return GetLangText(key); });
        if (!choice.host.empty())
            ShowUpstream(choice.host);
    } catch (const std::exception&) {
        choice = {};
        choice.error = GetLangText("MXError1");
    }

    int port = 0;
    if (choice.error.empty() && CheckPort(choice.port, port)) {
        Tunnelling->MappedHost = choice.host;
        Tunnelling->MappedPort = port;
        return;
    }
    try {
        connection->WriteLine(choice.error);
    } catch (const std::exception&) {
        // the client went away first; it is closed below all the same
    }
    connection->Disconnect();
}

void TfrmMain::ShowUpstream(const std::string& host) {
    const QString text = QString::fromStdString(host);
    QMetaObject::invokeMethod(
        this, [this, text] { LabelAddr->setText(text); }, Qt::QueuedConnection);
}

void TfrmMain::Quit() {
    close();
    QCoreApplication::quit();
}

void TfrmMain::FormDestroy() {
    SaveSettingsFile();
    // Ending the relay ends every open connection; its handlers use RouteLock,
    // which lives on until this object is gone.
    Tunnelling.reset();
}

}  // namespace courlane
