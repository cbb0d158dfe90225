#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "about_page.h"
#include "autostart.h"
#include "connection_log.h"
#include "dialup_service.h"
#include "form_rules.h"
#include "info_window.h"
#include "install_settings.h"
#include "mail_resolver.h"
#include "mapped_port.h"
#include "messages.h"
#include "mx_discovery.h"
#include "options_page.h"
#include "os_language.h"
#include "pictures.h"
#include "ras_table.h"
#include "select_upstream.h"
#include "settings_keys.h"
#include "splash.h"
#include "status_handover.h"
#include "text_util.h"
#include "tray_icon.h"

namespace courlane {

namespace {

constexpr char kAutoStartName[] = "Courlane";  // the logon-start entry
// Least time between two updates of the hint and the status labels: short enough to look
// immediate, long enough that thousands of connections a second cost ten updates.
constexpr std::chrono::milliseconds kStatusInterval{100};

QPushButton* FlatButton(QWidget* parent, const char* name, QRect geometry) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setStyleSheet(
        QStringLiteral("QPushButton { font-weight: bold; color: blue; background: palette(button);"
                       " border: 1px solid rgb(150, 150, 150); }"
                       "QPushButton:hover { border-color: blue; }"
                       "QPushButton:pressed { background: palette(mid); }"));
    return button;
}

QLabel* StatusLabel(QWidget* parent, const char* name, int top) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(8, top, 321, 18);
    return label;
}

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

// The relay's idle-check timer, ticking on the user-interface thread that creates it.
class TQtIdleTimer : public TIdleTimer {
public:
    TQtIdleTimer(int intervalMs, std::function<void()> tick) {
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start(intervalMs);
    }

private:
    QTimer timer_;  // repeating, stopped when destroyed
};

}  // namespace

TfrmMain::TfrmMain(std::unique_ptr<TDialUpService> dialUp, std::string hostsPath)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      hostsPath_(std::move(hostsPath)),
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
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedSize(561, 333);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    Onglets = new QTabWidget(this);
    Onglets->setObjectName(QStringLiteral("Onglets"));
    Onglets->setGeometry(8, 8, 545, 281);
    onglet1 = new TOptionsPage;
    OngletAbout = new TAboutPage;
    Onglets->addTab(onglet1, QString());
    Onglets->addTab(OngletAbout, QString());
    LabelAddr = StatusLabel(this, "LabelAddr", 292);
    LabelCnx = StatusLabel(this, "LabelCnx", 311);
    btnValideParam = FlatButton(this, "btnValideParam", {428, 305, 60, 20});
    btnValideParam->setText(QStringLiteral("OK"));
    btnCancel = FlatButton(this, "btnCancel", {489, 305, 64, 20});
    connect(btnValideParam, &QPushButton::clicked, this, &TfrmMain::btnValideParamClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmMain::btnCancelClick);
    connect(onglet1->AutomaticTunnellingMode, &QAbstractButton::toggled, this,
            &TfrmMain::AutomaticTunnellingModeClick);
    // rbFrench changes state whichever of the two buttons gets picked.
    connect(onglet1->rbFrench, &QAbstractButton::toggled, this, &TfrmMain::rbFrenchClick);

    // The icon is in the notification area before start-up begins, with an empty hint.
    TrayIcon = new TTrayIcon(
        ProgramIcon(), [this](const std::string& key) { return GetLangText(key); }, this);
    connect(TrayIcon->menuOption, &QAction::triggered, this, &TfrmMain::menuOptionClick);
    connect(TrayIcon->menuAbout, &QAction::triggered, this, &TfrmMain::menuAboutClick);
    connect(TrayIcon->menuSiteAuteur, &QAction::triggered, this, [this] {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(GetLangText("URL1"))));
    });
    connect(TrayIcon->MenuEmailAuteur, &QAction::triggered, this, [this] {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(GetLangText("EMAIL1"))));
    });
    connect(TrayIcon->menuQuitterCourlane, &QAction::triggered, this, &TfrmMain::Quit);
    if (!IsHeadless())
        TrayIcon->Show();
    Status = new TStatusHandover(
        this,
        [this](const TStatusHandover::TChange& change) {
            if (change.hint) {
                TrayIcon->SetHint(*change.hint);
                LabelCnx->setText(TrayIcon->Hint());
            }
            if (change.upstream)
                LabelAddr->setText(*change.upstream);
        },
        kStatusInterval);

    Tunnelling = std::make_unique<TTcpMappedPort>();
    Tunnelling->BoundIP = "127.0.0.1";
    Tunnelling->Port = 25;
    Tunnelling->OnCreateThread = [this](TTcpServer* connection, TTcpServerThread*& thread) {
        TunnellingCreateThread(connection, thread);
    };
    Tunnelling->OnConnect = [this](TTcpServerThread*) { TunnellingConnect(); };
    Tunnelling->OnDisconnect = [this](TTcpServerThread*) { TunnellingDisconnect(); };
    Tunnelling->OnUpstreamFailed = [this](TTcpServer* client, const TUpstreamFailure& failure) {
        TunnellingUpstreamFailed(client, failure);
    };
    Tunnelling->CreateTimer = [](int intervalMs, std::function<void()> tick) {
        return std::unique_ptr<TIdleTimer>(new TQtIdleTimer(intervalMs, std::move(tick)));
    };
    FormCreate();
}

TfrmMain::~TfrmMain() {
    FormDestroy();
}

void TfrmMain::FormCreate() {
    InitSoft();
    onglet1->ScrollBox1->verticalScrollBar()->setValue(0);
    if (!loadNotice_.empty())
        ShowMessage(loadNotice_);
    if (!activationError_.empty())
        ShowErrorBox(activationError_);
}

void TfrmMain::InitSoft() {
    texts_.SetCurrentLanguage("US");
    auto splash = ShowSplash();
    SettingsTree =
        std::make_unique<TDataNode>(nullptr, "Courlane", "https://courlane.example.org/");
    onglet1->ServerIP->clear();
    onglet1->ServerPort->clear();
    LoadSettings();
    if (settingsStore_.Partial())  // said once: later saves fail for the same reason
        loadNotice_ = GetLangText("LoadPartial1") + "\r\n" + settingsStore_.LastError();
    TrayIcon->SetHint(QString::fromStdString(GetLangText("TrayHint1")));

    // The alias tells mail programs where the relay is; without it the program ends.
    // Only a dotted IPv4 address reaches the hosts file: anything else is left to the
    // relay's activation, which refuses it.
    bool messageShown = false;
    auto showMessage = [&](const std::string& text) {
        messageShown = true;
        splash->hide();  // the box must not open under the splash
        ShowMessage(text);
    };
    const std::string address = SettingsTree->ReadValue(kListenAddr);
    const bool aliasOk = !IsDottedIPv4(address) ||
                         SetHostsAlias(address, hostsPath_, showMessage,
                                       [this](const std::string& key) { return GetLangText(key); });
    if (!aliasOk) {
        // A user must learn why the program is going away, also when writing failed.
        if (!messageShown)
            showMessage(GetLangText("HostError1") + "\r\n" + hostsPath_);
        terminateRequested_ = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    SyncRasEntries();
    LoadRasGrid();
    if (!terminateRequested_) {
        try {
            ActivateTunnelling();
        } catch (const std::exception& e) {
            activationError_ = e.what();  // reported once start-up is over
        }
    }
    CloseSplash(splash);
    ApplyLanguage();
    LabelCnx->setText(QString::fromStdString(GetLangText("TrayHint1")));
    ShowSettings();
}

bool TfrmMain::LoadSettings() {
    static const bool systemFrench = UserLanguageIsFrench();  // as the system said at start
    auto lock = LockRoute();
    const bool loaded = LoadSettingsFile();
    ApplyLoadDefaults(*SettingsTree);
    AutomaticTunnellingModeClick();
    texts_.SetCurrentLanguage(ChooseLanguage(*SettingsTree, systemFrench));
    // Picking the other button switches the texts at once (rbFrenchClick).
    (CurrentLanguage() == "FR" ? onglet1->rbFrench : onglet1->rbEnglish)->setChecked(true);
    return loaded;
}

void TfrmMain::rbFrenchClick() {
    {
        auto lock = LockRoute();
        texts_.SetCurrentLanguage(onglet1->rbFrench->isChecked() ? "FR" : "US");
        SettingsTree->WriteValue(kLanguage, texts_.CurrentLanguage());
    }
    ApplyLanguage();
}

void TfrmMain::ApplyLanguage() {
    const auto text = [this](const char* key) { return QString::fromStdString(GetLangText(key)); };
    onglet1->ApplyTexts(text);
    btnCancel->setText(text("btnCancel"));
    for (int i = 0; i < Onglets->count(); ++i)
        Onglets->setTabText(i, text(("Onglet" + std::to_string(i + 1)).c_str()));
    OngletAbout->ShowVersionInfo();
}

void TfrmMain::AutomaticTunnellingModeClick() {
    const bool automatic = onglet1->AutomaticTunnellingMode->isChecked();
    onglet1->GroupBox2->setEnabled(!automatic);
    onglet1->GroupBox3->setEnabled(!automatic);
}

void TfrmMain::ShowSettings() {
    TOptionsFields fields;
    bool mustSave = false;
    {
        auto lock = LockRoute();
        mustSave = ReadOptionsFields(*SettingsTree, fields);
    }
    onglet1->AutomaticTunnellingMode->setChecked(fields.automatic);
    AutomaticTunnellingModeClick();
    onglet1->ForcerSMTPCheckBox->setChecked(fields.fixed);
    onglet1->ListenIP->setText(QString::fromStdString(fields.listenIP));
    onglet1->ListenPort->setText(QString::fromStdString(fields.listenPort));
    onglet1->ServerIP->setText(QString::fromStdString(fields.serverIP));
    onglet1->ServerPort->setText(QString::fromStdString(fields.serverPort));
    if (mustSave)
        SaveSettingsFile();
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmMain::FormShow() {
    // Connections made since the start get their rows; the phone book is read unlocked.
    std::vector<std::string> entries;
    if (ReadPhoneBook(*dialUp_, entries)) {
        auto lock = LockRoute();
        MergeRasEntries(*SettingsTree, entries, NowText);
    }
    LoadRasGrid();
    onglet1->CheckBoxRun->setChecked(IsAutoStartOn(kAutoStartName, AutoStartDir()));
}

void TfrmMain::btnValideParamClick() {
    const bool fixed = onglet1->ForcerSMTPCheckBox->isChecked();
    {
        auto lock = LockRoute();
        SettingsTree->WriteValue(kDirectMode,
                                 onglet1->AutomaticTunnellingMode->isChecked() ? "TRUE" : "FALSE");
    }
    if (fixed && !FixedServerAccepted(onglet1->ServerIP->text().toStdString(),
                                      onglet1->ServerPort->text().toStdString())) {
        ShowInfo(GetLangText("ERREUR506"));
        return;  // the window stays open with the edits
    }
    // A listen address that the hosts alias cannot follow would end every later start.
    const std::string listenIP = Trim(onglet1->ListenIP->text().toStdString());
    if (listenIP != Trim(SettingsTree->ReadValue(kListenAddr)) &&
        !AliasCanFollow(listenIP, hostsPath_)) {
        std::string text = GetLangText("HostError2");
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, hostsPath_);
        ShowInfo(text + "\r\n" + AliasLine(listenIP));
        return;  // the window stays open with the edits
    }
    {
        auto lock = LockRoute();
        SettingsTree->WriteValue(kFixedMode, fixed ? "TRUE" : "FALSE");
    }
    hide();
    SaveRasGrid();
    SaveInDataNode();
    if (!SaveSettingsFile())  // the changes stay in the tree for the next save
        ShowInfo(GetLangText("SaveError1") + "\r\n" + settingsStore_.LastError());
    const bool autoStartOk = SetAutoStart(onglet1->CheckBoxRun->isChecked(), kAutoStartName,
                                          QCoreApplication::applicationFilePath().toStdString(),
                                          AutoStartDir(), ShowMessage);
    if (!autoStartOk)
        ShowInfo(GetLangText("AutoRunError"));
    if (ListenSettingsChanged)
        ShowInfo(GetLangText("LabelInfoParamReboot"));
}

void TfrmMain::SaveInDataNode() {
    ListenSettingsChanged = false;
    TOptionsFields fields;
    fields.fixed = onglet1->ForcerSMTPCheckBox->isChecked();
    fields.listenIP = onglet1->ListenIP->text().toStdString();
    fields.listenPort = onglet1->ListenPort->text().toStdString();
    fields.serverIP = onglet1->ServerIP->text().toStdString();
    fields.serverPort = onglet1->ServerPort->text().toStdString();
    auto lock = LockRoute();
    ListenSettingsChanged = StoreOptionsFields(*SettingsTree, fields);
}

void TfrmMain::btnCancelClick() {
    ListenSettingsChanged = false;
    hide();
    LoadSettings();
    ShowSettings();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();  // the window manager's close button is Cancel
    btnCancelClick();
}

void TfrmMain::LoadRasGrid() {
    onglet1->RasGrid->LoadRows(LoadRasRows(*SettingsTree));
}

void TfrmMain::SaveRasGrid() {
    const std::vector<TRasRow> rows = onglet1->RasGrid->Rows();
    auto lock = LockRoute();
    SaveRasRows(*SettingsTree, rows);
}

void TfrmMain::SetInfoWindow(TForm1* form) {
    Form1 = form;
    if (Form1)
        Form1->setWindowFlag(Qt::WindowStaysOnTopHint);  // above this window, which stays on top
}

void TfrmMain::ShowInfo(const std::string& text) {
    if (Form1)
        Form1->ShowInfo(text);
    else
        ShowMessage(text);
}

std::unique_lock<std::recursive_mutex> TfrmMain::LockRoute() {
    std::unique_lock lock(routeLock_, std::try_to_lock);
    while (!lock.owns_lock()) {
        // A relay thread is choosing an upstream (a DNS wait may take seconds):
        // keep painting and serving queued work, but take no user input meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.try_lock();
    }
    return lock;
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
        auto lock = LockRoute();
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
        // The relay that accepted the client: the member pointer is already cleared while the
        // relay is being destroyed, and its accepting thread may still be here.
        auto* relay = static_cast<TTcpMappedPort*>(connection->Listener());
        relay->MappedHost = choice.host;
        relay->MappedPort = port;
        relay->MappedTag = choice.mode;  // names the mode in the log if the upstream fails
        return;
    }
    LogConnectionFailure({AddressText(connection->PeerAddress()), choice.mode,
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
    LogConnectionFailure({AddressText(client->PeerAddress()), failure.tag,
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
    Status->SetUpstream(QString::fromStdString(host));
}

void TfrmMain::TunnellingConnect() {
    std::lock_guard lock(routeLock_);
    ShowConnections(ActiveConnections.Connect(), false);
}

void TfrmMain::TunnellingDisconnect() {
    std::lock_guard lock(routeLock_);
    const int32_t count = ActiveConnections.Disconnect();
    ShowConnections(count, count == 0);
}

void TfrmMain::ShowConnections(int32_t count, bool lastClosed) {
    // Handed over while RouteLock is held, so the hint shown last is the latest count's.
    Status->SetHint(QString::fromStdString(
        TrayHintText(count, [this](const std::string& key) { return GetLangText(key); })));
    if (lastClosed)
        Status->SetUpstream(QString());
}

void TfrmMain::ShowPage(QWidget* page) {
    Onglets->setCurrentWidget(page);
    BringUp();
}

void TfrmMain::menuOptionClick() {
    ShowPage(onglet1);
}

void TfrmMain::menuAboutClick() {
    ShowPage(OngletAbout);
}

void TfrmMain::BringUp() {
    // A window that is shown but unmapped (minimised, withdrawn) must be mapped anew.
    if (isVisible() && windowHandle() != nullptr && !windowHandle()->isExposed())
        hide();
    showNormal();
    raise();
    activateWindow();
}

void TfrmMain::Quit() {
    quitting_ = true;
    close();
    QCoreApplication::quit();
}

void TfrmMain::FormDestroy() {
    MxResolver->Interrupt();  // a discovery in progress must not hold up the end
    if (!SaveSettingsFile() && !settingsStore_.Partial()) {  // a partial load said so at start
        std::fprintf(stderr, "courlane: settings not saved at exit: %s\n",
                     settingsStore_.LastError().c_str());
        std::fflush(stderr);
    }
    // Ending the relay ends every open connection; its handlers use RouteLock,
    // which lives on until this object is gone.
    Tunnelling.reset();
}

}  // namespace courlane
