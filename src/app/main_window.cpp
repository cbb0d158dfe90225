#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "about_page.h"
#include "autostart.h"
#include "band_menu.h"
#include "connection_log.h"
#include "desktop_notices.h"
#include "dialup_gate.h"
#include "dialup_service.h"
#include "form_rules.h"
#include "info_window.h"
#include "install_settings.h"
#include "local_addresses.h"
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
// The window at its smallest, which is also its first size, and what sits on it then.
constexpr QSize kSmallestSize(561, 333);
constexpr QRect kOngletsRect(8, 8, 545, 281);
constexpr QRect kLabelAddrRect(8, 292, 321, 18);
constexpr QRect kLabelCnxRect(8, 311, 321, 18);
constexpr QRect kQuitRect(364, 305, 60, 20);
constexpr QRect kOkRect(428, 305, 60, 20);
constexpr QRect kCancelRect(489, 305, 64, 20);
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

QLabel* StatusLabel(QWidget* parent, const char* name, QRect geometry) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

// rect moved right and down by grow, for a window grown beyond its smallest size.
QRect Anchored(QRect rect, QSize grow) {
    return rect.translated(grow.width(), grow.height());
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
          [] { return LocalInterfaceAddresses(); },  // a fresh list for every discovery
          [](const std::string& address) { return TTcp::LookupHostName(address); },
          [](const std::string& domain, int wakeFd) {
              return MailResolver(domain, {}, 4000, wakeFd);
          },
      })),
      dialUp_(std::make_unique<TDialUpGate>(std::move(dialUp))) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Courlane"));
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMinimumSize(kSmallestSize);
    resize(kSmallestSize);
    Centre();

    Onglets = new QTabWidget(this);
    Onglets->setObjectName(QStringLiteral("Onglets"));
    Onglets->setGeometry(kOngletsRect);
    onglet1 = new TOptionsPage;
    OngletAbout = new TAboutPage;
    Onglets->addTab(onglet1, QString());
    Onglets->addTab(OngletAbout, QString());
    LabelAddr = StatusLabel(this, "LabelAddr", kLabelAddrRect);
    LabelCnx = StatusLabel(this, "LabelCnx", kLabelCnxRect);
    btnValideParam = FlatButton(this, "btnValideParam", kOkRect);
    btnValideParam->setText(QStringLiteral("OK"));
    btnCancel = FlatButton(this, "btnCancel", kCancelRect);
    btnQuit = FlatButton(this, "btnQuit", kQuitRect);
    btnQuit->hide();
    connect(btnValideParam, &QPushButton::clicked, this, &TfrmMain::btnValideParamClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmMain::btnCancelClick);
    connect(btnQuit, &QPushButton::clicked, this, &TfrmMain::Quit);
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
    connect(TrayIcon->Menu(), &QMenu::aboutToShow, this, &TfrmMain::RefreshStatusLine);
    Notices = new TDesktopNotices(TrayIcon->Icon(), this);
    connect(Notices, &TDesktopNotices::clicked, this, &TfrmMain::menuOptionClick);
    if (!IsHeadless())
        TrayIcon->Show();
    Status = new TStatusHandover(
        this,
        [this](const TStatusHandover::TChange& change) {
            if (change.hint) {
                countHint_ = *change.hint;
                ShowHint();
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
    Tunnelling->OnListenStopped = [this](const sockaddr_in& endpoint, const std::string& reason) {
        TunnellingListenStopped(endpoint, reason);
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
    RestoreWindowSize();
    onglet1->ScrollBox1->verticalScrollBar()->setValue(0);
    if (!loadNotice_.empty())
        ShowMessage(loadNotice_);
    if (!listenState_.listening)
        ShowErrorBox(ListenErrorText(listenState_,
                                     [this](const std::string& key) { return GetLangText(key); }));
}

void TfrmMain::InitSoft() {
    texts_.SetCurrentLanguage("US");
    auto splash = ShowSplash();
    SettingsTree =
        std::make_unique<TDataNode>(nullptr, "Courlane", "https://courlane.example.org/");
    onglet1->ServerIP->clear();
    onglet1->ServerPort->clear();
    std::error_code noFile;
    firstStart_ = !std::filesystem::exists(SettingsFileName(), noFile) && !noFile;
    LoadSettings();
    if (settingsStore_.Partial())  // said once: later saves fail for the same reason
        loadNotice_ = GetLangText("LoadPartial1") + "\r\n" + settingsStore_.LastError();
    countHint_ = QString::fromStdString(GetLangText("TrayHint1"));
    TrayIcon->SetHint(countHint_);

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
    listenState_.address = SettingsTree->ReadValue(kListenAddr);
    listenState_.port = SettingsTree->ReadValue(kListenPort);
    std::string listenFailure;
    if (!terminateRequested_) {
        try {
            ActivateTunnelling();
        } catch (const std::exception& e) {
            listenFailure = ListenFailureReason(e);  // the box comes once start-up is over
        }
    }
    CloseSplash(splash);
    ApplyLanguage();
    ShowSettings();
    ShowListenState(listenFailure.empty(), listenFailure);  // the hint, LabelCnx and the menu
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
    RefreshHint();
    // After the settings change that may come with the switch (Cancel), and never inside it.
    QMetaObject::invokeMethod(this, &TfrmMain::RefreshStatusLine, Qt::QueuedConnection);
}

void TfrmMain::ApplyLanguage() {
    const auto text = [this](const char* key) { return QString::fromStdString(GetLangText(key)); };
    onglet1->ApplyTexts(text);
    btnCancel->setText(text("btnCancel"));
    btnQuit->setText(text("btnQuit"));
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

void TfrmMain::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (modesNotice_ && !event->spontaneous())
        modesNotice_->close();  // it speaks of the window, and goes with it
}

void TfrmMain::FormShow() {
    ShowQuitWithoutTray();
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
        ShowInfo(FillText(GetLangText("HostError2"), {hostsPath_}) + "\r\n" + AliasLine(listenIP));
        return;  // the window stays open with the edits
    }
    {
        auto lock = LockRoute();
        SettingsTree->WriteValue(kFixedMode, fixed ? "TRUE" : "FALSE");
    }
    hide();
    SaveRasGrid();
    SaveInDataNode();
    RememberWindowSize();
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
    if (RememberWindowSize())  // the size is no edit: Cancel keeps it
        SaveSettingsFile();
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
    const TConnectionFailure logged{AddressText(connection->PeerAddress()), choice.mode,
                                    choice.host.empty() ? "" : choice.host + ":" + choice.port,
                                    choice.reason.empty() ? choice.error : choice.reason};
    LogConnectionFailure(logged);
    Notify(RefusalNotice(logged, choice.error,
                         [this](const std::string& key) { return GetLangText(key); }));
    connection->Refuse(choice.error);
}

void TfrmMain::TunnellingUpstreamFailed(TTcpServer* client, const TUpstreamFailure& failure) {
    const TConnectionFailure logged{AddressText(client->PeerAddress()), failure.tag,
                                    failure.host + ":" + std::to_string(failure.port),
                                    failure.reason};
    LogConnectionFailure(logged);
    Notify(UpstreamFailureNotice(logged, failure.kind,
                                 [this](const std::string& key) { return GetLangText(key); }));
    if (failure.kind != TUpstreamFailure::Kind::SelfLoop)
        return;  // as before: the client is closed without a byte
    client->Refuse(GetLangText("LoopError1"));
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

void TfrmMain::ShowListenState(bool listening, const std::string& reason) {
    if (QThread::currentThread() != thread()) {
        {
            std::lock_guard hold(handoverLock_);
            pendingListen_ = {listening, reason};  // only the latest state matters
        }
        QMetaObject::invokeMethod(this, "ShowPendingListenState", Qt::QueuedConnection);
        return;
    }
    listenState_.listening = listening;
    listenState_.reason = listening ? std::string() : reason;
    TrayIcon->SetListening(listening);
    ShowHint();
    RefreshStatusLine();
}

void TfrmMain::ShowPendingListenState() {
    std::optional<std::pair<bool, std::string>> pending;
    {
        std::lock_guard hold(handoverLock_);
        pending.swap(pendingListen_);
    }
    if (pending)
        ShowListenState(pending->first, pending->second);
}

void TfrmMain::ShowHint() {
    const QString hint =
        listenState_.listening
            ? countHint_
            : QString::fromStdString(NotListeningHint(
                  listenState_, [this](const std::string& key) { return GetLangText(key); }));
    if (hint != TrayIcon->Hint())
        TrayIcon->SetHint(hint);
    LabelCnx->setText(TrayIcon->Hint());
}

void TfrmMain::RefreshHint() {
    {
        // Under RouteLock, so that a connection's later hint cannot be overtaken by this one.
        auto lock = LockRoute();
        ShowConnections(ActiveConnections.Count(), false);
    }
    Status->Flush();
    ShowHint();
}

void TfrmMain::RefreshStatusLine() {
    const auto langText = [this](const std::string& key) { return GetLangText(key); };
    if (!listenState_.listening) {
        TrayIcon->SetStatusLine(QString::fromStdString(NotListeningStatus(listenState_, langText)));
        return;
    }
    // In per-network mode the line asks the network manager, which may stall: it is built on a
    // thread of its own, so that neither the window nor the end of the program waits for it.
    if (statusBusy_) {
        statusAgain_ = true;  // built again once the running one is shown
        return;
    }
    statusBusy_ = true;
    if (statusWorker_.joinable())
        statusWorker_.join();  // ended already: it only posts its line
    statusWorker_ = std::thread([this, langText] {
        std::string line;
        try {
            TRouteGuard lock(routeLock_);
            TUnlockedDialUp dialUp(*dialUp_, lock);  // the network manager answers unlocked
            line = RouteStatusText(*SettingsTree, dialUp, MxResolver->Cache().MxHost, langText);
        } catch (const std::exception& e) {
            line = e.what();
        }
        {
            std::lock_guard hold(handoverLock_);
            statusLine_ = std::move(line);
        }
        // Called by name: nothing of ours crosses to the window's thread outside the lock.
        QMetaObject::invokeMethod(this, "StatusLineReady", Qt::QueuedConnection);
    });
}

void TfrmMain::StatusLineReady() {
    std::string line;
    {
        std::lock_guard hold(handoverLock_);
        line = statusLine_;
    }
    statusBusy_ = false;
    if (listenState_.listening)
        TrayIcon->SetStatusLine(QString::fromStdString(line));
    if (std::exchange(statusAgain_, false))
        RefreshStatusLine();
}

// Notices waiting for the window's thread at most; beyond, a flood of refusals adds none.
constexpr size_t kMaxPendingNotices = 64;

void TfrmMain::Notify(const TFailureNotice& notice) {
    if (notice.title.empty())
        return;
    {
        std::lock_guard hold(handoverLock_);
        if (pendingNotices_.size() >= kMaxPendingNotices)
            return;  // a flood: the log lines have every one of them
        pendingNotices_.push_back(notice);
    }
    // Called by name: nothing of ours crosses to the window's thread outside the lock.
    QMetaObject::invokeMethod(this, "ShowPendingNotices", Qt::QueuedConnection);
}

void TfrmMain::ShowPendingNotices() {
    std::vector<TFailureNotice> notices;
    {
        std::lock_guard hold(handoverLock_);
        notices.swap(pendingNotices_);
    }
    for (const TFailureNotice& notice : notices) {
        if (IsHeadless() || !noticeThrottle_.Allow(notice.reason, TNoticeThrottle::Clock::now()))
            continue;  // the log line has it all the same
        Notices->Show(QString::fromStdString(notice.title), QString::fromStdString(notice.body));
    }
}

void TfrmMain::TunnellingListenStopped(const sockaddr_in& endpoint, const std::string& reason) {
    LogListenStopped(AddressText(endpoint), reason);
    ShowListenState(false, reason);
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

void TfrmMain::Centre() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOutForSize();
}

void TfrmMain::LayOutForSize() {
    const QSize grow = size().expandedTo(kSmallestSize) - kSmallestSize;
    Onglets->setGeometry(QRect(kOngletsRect.topLeft(), kOngletsRect.size() + grow));
    // The status labels stretch along the foot; the buttons keep to its right.
    LabelAddr->setGeometry(
        Anchored(kLabelAddrRect, {0, grow.height()}).adjusted(0, 0, grow.width(), 0));
    LabelCnx->setGeometry(
        Anchored(kLabelCnxRect, {0, grow.height()}).adjusted(0, 0, grow.width(), 0));
    btnQuit->setGeometry(Anchored(kQuitRect, grow));
    btnValideParam->setGeometry(Anchored(kOkRect, grow));
    btnCancel->setGeometry(Anchored(kCancelRect, grow));
    onglet1->GrowScrollBox(grow);
}

void TfrmMain::RestoreWindowSize() {
    TWindowSize stored;
    {
        auto lock = LockRoute();
        if (!ReadWindowSize(*SettingsTree, stored))
            return;
    }
    QSize wanted(stored.width, stored.height);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size());
    resize(wanted.expandedTo(minimumSize()));
    LayOutForSize();  // a hidden window gets its resize event only when shown
    Centre();
}

bool TfrmMain::RememberWindowSize() {
    auto lock = LockRoute();
    return StoreWindowSize(*SettingsTree, {width(), height()},
                           {kSmallestSize.width(), kSmallestSize.height()});
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        btnCancelClick();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter on a button presses that button, as in any dialog; elsewhere it is OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            btnValideParamClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmMain::ShowQuitWithoutTray() {
    btnQuit->setVisible(!QSystemTrayIcon::isSystemTrayAvailable());
}

void TfrmMain::ExplainModesOnFirstStart(const std::vector<std::string>& localAddresses) {
    bool automatic = false;
    {
        auto lock = LockRoute();
        automatic = SameText(SettingsTree->ReadValue(kDirectMode), "TRUE");
    }
    if (!firstStart_ || terminateRequested_ || IsHeadless() || !automatic ||
        !PickDiscoveryAddress(localAddresses).empty())
        return;
    menuOptionClick();
    std::string text = GetLangText("AutoModeNotice1") + "\n\n" + GetLangText("AutoModeNotice2");
    for (const char* key : {"AutoModeNotice3", "AutoModeNotice4", "AutoModeNotice5"})
        text += "\n" + GetLangText(key);
    text += "\n\n" + GetLangText("AutoModeNotice6");
    // Not modal: the user may keep it open, or move it aside, while choosing a mode.
    modesNotice_ = new QMessageBox(QMessageBox::Information, QApplication::applicationDisplayName(),
                                   QString::fromStdString(text), QMessageBox::Ok, this);
    modesNotice_->setObjectName(QStringLiteral("ModesNotice"));
    modesNotice_->setAttribute(Qt::WA_DeleteOnClose);
    modesNotice_->setWindowModality(Qt::NonModal);
    modesNotice_->show();
}

void TfrmMain::Quit() {
    quitting_ = true;
    close();
    QCoreApplication::quit();
}

void TfrmMain::FormDestroy() {
    MxResolver->Interrupt();  // a discovery in progress must not hold up the end
    dialUp_->Interrupt();     // nor a network manager that does not answer
    if (statusWorker_.joinable())
        statusWorker_.join();  // released by the interrupt above
    RememberWindowSize();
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
