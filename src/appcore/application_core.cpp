#include "application_core.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "autostart.h"
#include "connection_log.h"
#include "dialup_gate.h"
#include "dialup_service.h"
#include "hosts_alias.h"
#include "local_addresses.h"
#include "mail_resolver.h"
#include "mapped_port.h"
#include "mx_discovery.h"
#include "ras_table.h"
#include "select_upstream.h"
#include "settings_keys.h"
#include "tcp.h"
#include "text_util.h"

namespace courlane {

namespace {

constexpr char kAutoStartName[] = "Courlane";  // the logon-start entry
// Notices waiting for the user-interface thread at most; beyond, a flood of refusals adds none.
constexpr size_t kMaxPendingNotices = 64;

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

// MX discovery on this machine: its interfaces, the system's reverse lookup, our DNS query.
TMxDiscovery MachineMxDiscovery() {
    return TMxDiscovery{
        [] { return LocalInterfaceAddresses(); },  // a fresh list for every discovery
        [](const std::string& address) { return TTcp::LookupHostName(address); },
        [](const std::string& domain, TSocketHandle wakeFd) {
            return MailResolver(domain, {}, 4000, wakeFd);
        },
    };
}

}  // namespace

TApplicationCore::TApplicationCore(TAppCoreParams params, TTrayView& tray, TWindowView& window,
                                   TUiThread& ui)
    : tray_(tray),
      window_(window),
      ui_(ui),
      params_(std::move(params)),
      uiThread_(std::this_thread::get_id()),
      MxResolver(std::make_unique<TMxResolver>(params_.mxDiscovery ? params_.mxDiscovery()
                                                                   : MachineMxDiscovery())),
      dialUp_(std::make_unique<TDialUpGate>(std::move(params_.dialUp))) {
    if (!params_.nowText)
        params_.nowText = NowText;
    if (!params_.clock)
        params_.clock = [] { return std::chrono::steady_clock::now(); };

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
    Tunnelling->CreateTimer = [this](int intervalMs, std::function<void()> tick) {
        return ui_.CreateTimer(intervalMs, std::move(tick));
    };
}

TApplicationCore::~TApplicationCore() {
    FormDestroy();
}

TViewTextFn TApplicationCore::LangText() const {
    return [this](const std::string& key) { return GetLangText(key); };
}

void TApplicationCore::FormCreate() {
    InitSoft();
    RestoreWindowSize();
    window_.ScrollOptionsToTop();
    if (!loadNotice_.empty())
        window_.ShowMessageBox(loadNotice_);
    if (!listenState_.listening)
        window_.ShowErrorBox(ListenErrorText(listenState_, LangText()));
}

void TApplicationCore::InitSoft() {
    texts_.SetCurrentLanguage("US");
    window_.ShowSplash();
    SettingsTree =
        std::make_unique<TDataNode>(nullptr, "Courlane", "https://courlane.example.org/");
    TOptionsFields fields = window_.OptionsFields();
    fields.serverIP.clear();
    fields.serverPort.clear();
    window_.SetOptionsFields(fields);
    std::error_code noFile;
    firstStart_ = !std::filesystem::exists(SettingsFileName(), noFile) && !noFile;
    LoadSettings();
    if (settingsStore_.Partial())  // said once: later saves fail for the same reason
        loadNotice_ = GetLangText("LoadPartial1") + "\r\n" + settingsStore_.LastError();
    countHint_ = GetLangText("TrayHint1");
    hint_ = countHint_;
    tray_.SetHint(hint_);

    // The alias tells mail programs where the relay is; without it the program ends.
    // Only a dotted IPv4 address reaches the hosts file: anything else is left to the
    // relay's activation, which refuses it.
    bool messageShown = false;
    auto showMessage = [&](const std::string& text) {
        messageShown = true;
        window_.HideSplash();  // the box must not open under the splash
        window_.ShowMessageBox(text);
    };
    const std::string address = SettingsTree->ReadValue(kListenAddr);
    const bool aliasOk = !IsDottedIPv4(address) ||
                         SetHostsAlias(address, params_.hostsPath, showMessage, LangText());
    if (!aliasOk) {
        // A user must learn why the program is going away, also when writing failed.
        if (!messageShown)
            showMessage(GetLangText("HostError1") + "\r\n" + params_.hostsPath);
        terminateRequested_ = true;
        ui_.EndLoop();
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
    window_.CloseSplash();
    ApplyLanguage();
    ShowSettings();
    ShowListenState(listenFailure.empty(), listenFailure);  // the hint, LabelCnx and the menu
}

bool TApplicationCore::LoadSettings() {
    auto lock = LockRoute();
    const bool loaded = LoadSettingsFile();
    ApplyLoadDefaults(*SettingsTree);
    AutomaticTunnellingModeClick();
    texts_.SetCurrentLanguage(ChooseLanguage(*SettingsTree, params_.systemFrench));
    // Picking the other button switches the texts at once.
    const bool french = CurrentLanguage() == "FR";
    window_.SelectLanguage(french);
    if (french != frenchSelected_)
        rbFrenchClick(french);
    return loaded;
}

void TApplicationCore::rbFrenchClick(bool french) {
    if (french == frenchSelected_)
        return;  // the button that was already selected
    frenchSelected_ = french;
    {
        auto lock = LockRoute();
        texts_.SetCurrentLanguage(french ? "FR" : "US");
        SettingsTree->WriteValue(kLanguage, texts_.CurrentLanguage());
    }
    ApplyLanguage();
    RefreshHint();
    // After the settings change that may come with the switch (Cancel), and never inside it.
    statusLineWanted_ = true;
    std::lock_guard hold(handoverLock_);
    RequestPassLocked();
}

void TApplicationCore::ApplyLanguage() {
    window_.ApplyLanguage(LangText());
}

void TApplicationCore::AutomaticTunnellingModeClick() {
    window_.EnableManualGroups(!window_.OptionsFields().automatic);
}

void TApplicationCore::ShowSettings() {
    TOptionsFields fields;
    bool mustSave = false;
    {
        auto lock = LockRoute();
        mustSave = ReadOptionsFields(*SettingsTree, fields);
    }
    window_.SetOptionsFields(fields);
    AutomaticTunnellingModeClick();
    if (mustSave)
        SaveSettingsFile();
}

void TApplicationCore::FormShow() {
    // Connections made since the start get their rows; the phone book is read unlocked.
    std::vector<std::string> entries;
    if (ReadPhoneBook(*dialUp_, entries)) {
        auto lock = LockRoute();
        MergeRasEntries(*SettingsTree, entries, params_.nowText);
    }
    LoadRasGrid();
    window_.SetRunAtLogon(IsAutoStartOn(kAutoStartName, params_.autoStartDir));
}

void TApplicationCore::btnValideParamClick() {
    const TOptionsFields fields = window_.OptionsFields();
    {
        auto lock = LockRoute();
        SettingsTree->WriteValue(kDirectMode, fields.automatic ? "TRUE" : "FALSE");
    }
    if (fields.fixed && !FixedServerAccepted(fields.serverIP, fields.serverPort)) {
        window_.ShowInfo(GetLangText("ERREUR506"));
        return;  // the window stays open with the edits
    }
    // A listen address that the hosts alias cannot follow would end every later start.
    const std::string listenIP = Trim(fields.listenIP);
    if (listenIP != Trim(SettingsTree->ReadValue(kListenAddr)) &&
        !AliasCanFollow(listenIP, params_.hostsPath)) {
        window_.ShowInfo(FillText(GetLangText("HostError2"), {params_.hostsPath}) + "\r\n" +
                         AliasLine(listenIP));
        return;  // the window stays open with the edits
    }
    {
        auto lock = LockRoute();
        SettingsTree->WriteValue(kFixedMode, fields.fixed ? "TRUE" : "FALSE");
    }
    window_.HideWindow();
    SaveRasGrid();
    SaveInDataNode();
    RememberWindowSize();
    if (!SaveSettingsFile())  // the changes stay in the tree for the next save
        window_.ShowInfo(GetLangText("SaveError1") + "\r\n" + settingsStore_.LastError());
    const bool autoStartOk = SetAutoStart(
        window_.RunAtLogon(), kAutoStartName, params_.executablePath, params_.autoStartDir,
        [this](const std::string& text) { window_.ShowMessageBox(text); });
    if (!autoStartOk)
        window_.ShowInfo(GetLangText("AutoRunError"));
    if (ListenSettingsChanged)
        window_.ShowInfo(GetLangText("LabelInfoParamReboot"));
}

void TApplicationCore::SaveInDataNode() {
    ListenSettingsChanged = false;
    const TOptionsFields fields = window_.OptionsFields();
    auto lock = LockRoute();
    ListenSettingsChanged = StoreOptionsFields(*SettingsTree, fields);
}

void TApplicationCore::btnCancelClick() {
    ListenSettingsChanged = false;
    window_.HideWindow();
    LoadSettings();
    if (RememberWindowSize())  // the size is no edit: Cancel keeps it
        SaveSettingsFile();
    ShowSettings();
}

void TApplicationCore::LoadRasGrid() {
    window_.SetRasRows(LoadRasRows(*SettingsTree));
}

void TApplicationCore::SaveRasGrid() {
    const std::vector<TRasRow> rows = window_.RasRows();
    auto lock = LockRoute();
    SaveRasRows(*SettingsTree, rows);
}

std::unique_lock<std::recursive_mutex> TApplicationCore::LockRoute() {
    std::unique_lock lock(routeLock_, std::try_to_lock);
    while (!lock.owns_lock()) {
        // A relay thread is choosing an upstream (a DNS wait may take seconds):
        // keep painting and serving queued work, but take no user input meanwhile.
        ui_.ServeEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.try_lock();
    }
    return lock;
}

std::string TApplicationCore::SettingsFileName() const {
    return params_.settingsDir() + texts_.DataFileName();
}

bool TApplicationCore::LoadSettingsFile() {
    try {
        return settingsStore_.Load(*SettingsTree, SettingsFileName());
    } catch (const std::exception&) {
        return false;
    }
}

bool TApplicationCore::SaveSettingsFile() {
    try {
        return settingsStore_.Save(*SettingsTree, SettingsFileName());
    } catch (const std::exception&) {
        return false;
    }
}

void TApplicationCore::SyncRasEntries() {
    {
        auto lock = LockRoute();
        MergeRasEntries(*SettingsTree, *dialUp_, params_.nowText);
    }
    SaveSettingsFile();
}

void TApplicationCore::ActivateTunnelling() {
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

int TApplicationCore::ListeningPort() const {
    if (!Tunnelling || !Tunnelling->Active())
        return 0;
    return ntohs(Tunnelling->ListenEndpoint().sin_port);
}

void TApplicationCore::TunnellingCreateThread(TTcpServer* connection,
                                              TTcpServerThread*& /*thread*/) {
    TUpstreamChoice choice;
    try {
        // RouteLock covers every read of the settings; discovery and the network manager
        // wait with it released (discovery guards its cache itself).
        TRouteGuard lock(routeLock_);
        TUnlockedDialUp dialUp(*dialUp_, lock);
        choice = SelectUpstream(
            *SettingsTree, dialUp,
            [&] { return Unlocked(lock, [this] { return MxResolver->GetResolveIP(); }); },
            LangText());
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
    Notify(RefusalNotice(logged, choice.error, LangText()));
    connection->Refuse(choice.error);
}

void TApplicationCore::TunnellingUpstreamFailed(TTcpServer* client,
                                                const TUpstreamFailure& failure) {
    const TConnectionFailure logged{AddressText(client->PeerAddress()), failure.tag,
                                    failure.host + ":" + std::to_string(failure.port),
                                    failure.reason};
    LogConnectionFailure(logged);
    Notify(UpstreamFailureNotice(logged, failure.kind, LangText()));
    if (failure.kind != TUpstreamFailure::Kind::SelfLoop)
        return;  // as before: the client is closed without a byte
    client->Refuse(GetLangText("LoopError1"));
}

void TApplicationCore::TunnellingConnect() {
    std::lock_guard lock(routeLock_);
    ShowConnections(ActiveConnections.Connect(), false);
}

void TApplicationCore::TunnellingDisconnect() {
    std::lock_guard lock(routeLock_);
    const int32_t count = ActiveConnections.Disconnect();
    ShowConnections(count, count == 0);
}

void TApplicationCore::TunnellingListenStopped(const sockaddr_in& endpoint,
                                               const std::string& reason) {
    LogListenStopped(AddressText(endpoint), reason);
    ShowListenState(false, reason);
}

void TApplicationCore::ShowConnections(int32_t count, bool lastClosed) {
    // Handed over while RouteLock is held, so the hint shown last is the latest count's.
    std::string hint = TrayHintText(count, LangText());
    std::lock_guard hold(handoverLock_);
    pendingHint_ = std::move(hint);
    if (lastClosed)
        pendingUpstream_ = std::string();
    RequestStatusLocked();
}

void TApplicationCore::ShowUpstream(const std::string& host) {
    std::lock_guard hold(handoverLock_);
    pendingUpstream_ = host;
    RequestStatusLocked();
}

void TApplicationCore::RequestStatusLocked() {
    if (statusRequested_)
        return;  // the update asked for will take this change too
    statusRequested_ = true;
    RequestPassLocked();
}

void TApplicationCore::RequestPassLocked() {
    if (passRequested_)
        return;  // the pass asked for takes everything handed over until it runs
    passRequested_ = true;
    ui_.RequestPass();
}

void TApplicationCore::TakeHandover() {
    std::vector<TFailureNotice> notices;
    std::optional<std::pair<bool, std::string>> listen;
    std::optional<std::string> line;
    {
        std::lock_guard hold(handoverLock_);
        passRequested_ = false;
        notices.swap(pendingNotices_);
        listen.swap(pendingListen_);
        line.swap(statusLine_);
    }
    if (listen)
        ShowListenState(listen->first, listen->second);
    for (const TFailureNotice& notice : notices) {
        if (ui_.Headless() || !noticeThrottle_.Allow(notice.reason, params_.clock()))
            continue;  // the log line has it all the same
        tray_.ShowNotice(notice.title, notice.body);
    }
    if (line) {
        statusBusy_ = false;
        if (listenState_.listening)
            tray_.SetStatusLine(*line);
        if (std::exchange(statusAgain_, false))
            RefreshStatusLine();
    }
    if (std::exchange(statusLineWanted_, false))
        RefreshStatusLine();
    TakeStatusChange(false);
}

void TApplicationCore::TakeStatusChange(bool force) {
    const auto now = params_.clock();
    if (!force && lastStatusShown_) {
        const auto since = now - *lastStatusShown_;
        if (since < params_.statusInterval) {
            bool waiting = false;
            {
                std::lock_guard hold(handoverLock_);
                waiting = statusRequested_;
            }
            if (waiting) {  // shown by a pass once the interval is over
                const auto rest =
                    std::chrono::ceil<std::chrono::milliseconds>(params_.statusInterval - since);
                ui_.RequestPass(std::max(rest, std::chrono::milliseconds(1)));
            }
            return;
        }
    }
    std::optional<std::string> hint;
    std::optional<std::string> upstream;
    {
        std::lock_guard hold(handoverLock_);
        if (!statusRequested_ && !force)
            return;
        statusRequested_ = false;
        hint.swap(pendingHint_);
        upstream.swap(pendingUpstream_);
    }
    lastStatusShown_ = now;
    if (hint) {
        countHint_ = std::move(*hint);
        ShowHint();
    }
    if (upstream)
        window_.SetUpstreamLabel(*upstream);
}

void TApplicationCore::ShowListenState(bool listening, const std::string& reason) {
    if (std::this_thread::get_id() != uiThread_) {
        std::lock_guard hold(handoverLock_);
        pendingListen_ = {listening, reason};  // only the latest state matters
        RequestPassLocked();
        return;
    }
    listenState_.listening = listening;
    listenState_.reason = listening ? std::string() : reason;
    tray_.SetListening(listening);
    ShowHint();
    RefreshStatusLine();
}

void TApplicationCore::ShowHint() {
    const std::string hint =
        listenState_.listening ? countHint_ : NotListeningHint(listenState_, LangText());
    if (hint != hint_) {
        hint_ = hint;
        tray_.SetHint(hint_);
    }
    window_.SetConnectionLabel(hint_);
}

void TApplicationCore::RefreshHint() {
    {
        // Under RouteLock, so that a connection's later hint cannot be overtaken by this one.
        auto lock = LockRoute();
        ShowConnections(ActiveConnections.Count(), false);
    }
    TakeStatusChange(true);
    ShowHint();
}

void TApplicationCore::RefreshStatusLine() {
    const TViewTextFn langText = LangText();
    if (!listenState_.listening) {
        tray_.SetStatusLine(NotListeningStatus(listenState_, langText));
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
        statusWorker_.join();  // ended already: it only hands its line over
    statusWorker_ = std::thread([this, langText] {
        std::string line;
        try {
            TRouteGuard lock(routeLock_);
            TUnlockedDialUp dialUp(*dialUp_, lock);  // the network manager answers unlocked
            line = RouteStatusText(*SettingsTree, dialUp, MxResolver->Cache().MxHost, langText);
        } catch (const std::exception& e) {
            line = e.what();
        }
        std::lock_guard hold(handoverLock_);
        statusLine_ = std::move(line);
        RequestPassLocked();
    });
}

void TApplicationCore::Notify(const TFailureNotice& notice) {
    if (notice.title.empty())
        return;
    std::lock_guard hold(handoverLock_);
    if (pendingNotices_.size() >= kMaxPendingNotices)
        return;  // a flood: the log lines have every one of them
    pendingNotices_.push_back(notice);
    RequestPassLocked();
}

void TApplicationCore::TrayMenuPopup() {
    tray_.SetMenuTexts({GetLangText("MenuOption"), GetLangText("MenuAbout"),
                        GetLangText("MenuSiteAuteur"), GetLangText("MenuEmailAuteur"),
                        GetLangText("MenuQuitterCourlane")});
    RefreshStatusLine();
}

void TApplicationCore::menuOptionClick() {
    window_.ShowPage(TPage::Options);
}

void TApplicationCore::menuAboutClick() {
    window_.ShowPage(TPage::About);
}

void TApplicationCore::RestoreWindowSize() {
    TWindowSize stored;
    {
        auto lock = LockRoute();
        if (!ReadWindowSize(*SettingsTree, stored))
            return;
    }
    window_.SetWindowSize(stored);
}

bool TApplicationCore::RememberWindowSize() {
    auto lock = LockRoute();
    return StoreWindowSize(*SettingsTree, window_.WindowSize(), window_.DefaultWindowSize());
}

void TApplicationCore::ExplainModesOnFirstStart(const std::vector<std::string>& localAddresses) {
    bool automatic = false;
    {
        auto lock = LockRoute();
        automatic = SameText(SettingsTree->ReadValue(kDirectMode), "TRUE");
    }
    if (!firstStart_ || terminateRequested_ || ui_.Headless() || !automatic ||
        !PickDiscoveryAddress(localAddresses).empty())
        return;
    menuOptionClick();
    std::string text = GetLangText("AutoModeNotice1") + "\n\n" + GetLangText("AutoModeNotice2");
    for (const char* key : {"AutoModeNotice3", "AutoModeNotice4", "AutoModeNotice5"})
        text += "\n" + GetLangText(key);
    text += "\n\n" + GetLangText("AutoModeNotice6");
    window_.ShowModelessNotice(text);
}

void TApplicationCore::Quit() {
    ui_.EndLoop();
}

void TApplicationCore::FormDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    MxResolver->Interrupt();  // a discovery in progress must not hold up the end
    dialUp_->Interrupt();     // nor a network manager that does not answer
    if (statusWorker_.joinable())
        statusWorker_.join();  // released by the interrupt above
    if (SettingsTree) {        // start-up got as far as the settings
        RememberWindowSize();
        if (!SaveSettingsFile() && !settingsStore_.Partial()) {  // a partial load said so
            std::fprintf(stderr, "courlane: settings not saved at exit: %s\n",
                         settingsStore_.LastError().c_str());
            std::fflush(stderr);
        }
    }
    // Ending the relay ends every open connection; its handlers use RouteLock and the
    // handover, which live on until this object is gone.
    Tunnelling.reset();
}

}  // namespace courlane
