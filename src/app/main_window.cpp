#include "main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QStandardPaths>
#include <exception>
#include <stdexcept>

#include "connection_log.h"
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

namespace {

using TRouteGuard = std::unique_lock<std::recursive_mutex>;

// Runs a call that waits on the network with RouteLock released, and takes the lock back
// however the call ends: OK, Cancel and the language switch never wait behind DNS or D-Bus.
template <class TFn>
auto Unlocked(TRouteGuard& lock, TFn&& fn) {
    lock.unlock();
    struct TRelock {
        TRouteGuard& held;
        ~TRelock() { held.lock(); }
    } relock{lock};
    return fn();
}

// The network connections, listed with RouteLock released.
class TUnlockedDialUp : public TDialUpService {
public:
    TUnlockedDialUp(TDialUpService& service, TRouteGuard& lock) : service_(service), lock_(lock) {}
    bool ActiveConnections(std::vector<std::string>& names) override {
        return Unlocked(lock_, [&] { return service_.ActiveConnections(names); });
    }
    bool PhoneBookEntries(std::vector<std::string>& names) override {
        return Unlocked(lock_, [&] { return service_.PhoneBookEntries(names); });
    }

private:
    TDialUpService& service_;  // the real service
    TRouteGuard& lock_;        // RouteLock as the selection holds it
};

}  // namespace

TfrmMain::TfrmMain(std::unique_ptr<TDialUpService> dialUp)
    : QWidget(nullptr,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      MxResolver(std::make_unique<TMxResolver>(TMxDiscovery{
          [] { return TTcp().LocalAddressList(); },  // a fresh list for every discovery
          [](const std::string& address) { return TTcp::LookupHostName(address); },
          [](const std::string& domain, int wakeFd) {
              return MailResolver(domain, {}, 4000, wakeFd);
          },
      })),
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
    Tunnelling->OnUpstreamFailed = [this](TTcpServer* client, const TUpstreamFailure& failure) {
        TunnellingUpstreamFailed(client, failure);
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
    bool messageShown = false;
    const std::string address = SettingsTree->ReadValue(kListenAddr);
    const bool aliasOk = SetHostsAlias(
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
    Tunnelling->BoundIP = SettingsTree->ReadValue(kListenAddr);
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
        // RouteLock covers every read of the settings; discovery and the network manager
        // wait with it released (discovery guards its cache itself).
        TRouteGuard lock(routeLock_);
        TUnlockedDialUp dialUp(*dialUp_, lock);
        choice = SelectUpstream(
            *SettingsTree, dialUp,
            [&] { return Unlocked(lock, [this] { return MxResolver->GetResolveIP(); }); },
            [this](const std::string& key) { return GetLangText(key); });
        if (!choice.host.empty())
            ShowUpstream(choice.host);
    } catch (const std::exception& e) {
        choice = {"", "", GetLangText("MXError1"), choice.mode, e.what()};
    }

    int port = 0;
    if (choice.error.empty() && CheckPort(choice.port, port)) {
        Tunnelling->MappedHost = choice.host;
        Tunnelling->MappedPort = port;
        Tunnelling->MappedTag = choice.mode;  // names the mode in the log if the upstream fails
        return;
    }
    LogConnectionFailure({PeerAddressText(connection->SocketHandle()), choice.mode,
                          choice.host.empty() ? "" : choice.host + ":" + choice.port,
                          choice.reason.empty() ? choice.error : choice.reason});
    try {
        connection->WriteLine(choice.error);
    } catch (const std::exception&) {
        // the client went away first; it is closed below all the same
    }
    connection->Disconnect();
}

void TfrmMain::TunnellingUpstreamFailed(TTcpServer* client, const TUpstreamFailure& failure) {
    LogConnectionFailure({PeerAddressText(client->SocketHandle()), failure.tag,
                          failure.host + ":" + std::to_string(failure.port), failure.reason});
    if (failure.kind != TUpstreamFailure::Kind::SelfLoop)
        return;  // as before: the client is closed without a byte
    try {
        client->WriteLine(GetLangText("LoopError1"));
    } catch (const std::exception&) {
        // the client went away first
    }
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
    MxResolver->Interrupt();  // a discovery in progress must not hold up the end
    SaveSettingsFile();
    // Ending the relay ends every open connection; its handlers use RouteLock,
    // which lives on until this object is gone.
    Tunnelling.reset();
}

}  // namespace courlane
