#include "application_core.h"

#include <cstdio>
#include <exception>

#include "dialup_service.h"
#include "file_replace.h"
#include "hosts_alias.h"
#include "local_addresses.h"
#include "mail_resolver.h"
#include "mx_discovery.h"
#include "name_servers.h"
#include "ras_table.h"
#include "settings_keys.h"
#include "tcp.h"
#include "text_util.h"

namespace courlane {

namespace {

// How often the menu's status line is built again without an event (a network change).
constexpr int kStatusRefreshMs = 5000;

// How long a reverse lookup or an MX query may wait, all its name servers together.
constexpr int kDnsWaitMs = 4000;

// The name servers that discovery asks, in order: the system's own, read afresh each time (a
// new network brings its own), then the built-in one.
std::vector<TDnsServer> DiscoveryNameServers() {
    std::vector<TDnsServer> servers;
    for (const std::string& address : SystemNameServers())
        servers.push_back({address, 53});
    servers.push_back({});
    return servers;
}

// MX discovery on this machine: its interfaces, the hosts file and then our PTR query for the
// reverse name, our MX query.
TMxDiscovery MachineMxDiscovery(const std::string& hostsPath) {
    return TMxDiscovery{
        [] { return LocalInterfaceAddresses(); },  // a fresh list for every discovery
        [hostsPath](const std::string& address, TSocketHandle wakeFd) {
            std::string hosts;
            if (!hostsPath.empty() && ReadWholeFile(hostsPath, hosts) == 0) {
                std::string name = HostsNameOf(hosts, address);
                if (!name.empty())
                    return name;
            }
            return ReverseName(address, DiscoveryNameServers(), kDnsWaitMs, wakeFd);
        },
        [](const std::string& domain, TSocketHandle wakeFd) {
            return MailExchangers(domain, DiscoveryNameServers(), kDnsWaitMs, wakeFd);
        },
    };
}

// The parameters with the machine's clock and local time where the caller gave none.
TAppCoreParams WithDefaults(TAppCoreParams params) {
    if (!params.nowText)
        params.nowText = NowText;
    if (!params.clock)
        params.clock = [] { return std::chrono::steady_clock::now(); };
    return params;
}

}  // namespace

TApplicationCore::TApplicationCore(TAppCoreParams params, TViews views)
    : views_(views),
      params_(WithDefaults(std::move(params))),
      settings_(
          params_.settingsDir, [this] { return texts_.DataFileName(); }, views.ui),
      handover_(views, texts_, settings_, routing_, params_.clock, params_.statusInterval),
      routing_(settings_, texts_, handover_, views.ui,
               params_.mxDiscovery ? params_.mxDiscovery() : MachineMxDiscovery(params_.hostsPath),
               std::move(params_.dialUp)),
      options_(views, texts_, settings_, routing_, handover_, params_) {}

TApplicationCore::~TApplicationCore() {
    Shutdown();
}

void TApplicationCore::Start() {
    InitSoft();
    handover_.StartStatusTimer(kStatusRefreshMs);
    options_.RestoreWindowSize();
    views_.options.ScrollOptionsToTop();
    if (!loadNotice_.empty())
        views_.dialogs.ShowMessageBox(loadNotice_);
    if (!handover_.ListenState().listening) {
        views_.dialogs.ShowErrorBox(ListenErrorText(
            handover_.ListenState(), [this](const std::string& key) { return GetLangText(key); }));
    }
}

void TApplicationCore::InitSoft() {
    texts_.SetCurrentLanguage("US");
    views_.splash.ShowSplash();
    settings_.Create();
    TOptionsFields fields = views_.options.OptionsFields();
    fields.serverIP.clear();
    fields.serverPort.clear();
    views_.options.SetOptionsFields(fields);
    options_.LoadSettings();
    firstStart_ = settings_.FirstStart();
    if (settings_.Partial())  // said once: later saves fail for the same reason
        loadNotice_ = GetLangText("LoadPartial1") + "\r\n" + settings_.LastError();
    handover_.ResetHint();

    // The alias tells mail programs where the relay is; without it the program ends.
    // Only a dotted IPv4 address reaches the hosts file: anything else is left to the
    // relay's activation, which refuses it.
    bool messageShown = false;
    auto showMessage = [&](const std::string& text) {
        messageShown = true;
        views_.splash.HideSplash();  // the box must not open under the splash
        views_.dialogs.ShowMessageBox(text);
    };
    TDataNode& tree = settings_.Tree();
    const std::string address = tree.ReadValue(kListenAddr);
    const bool aliasOk = !IsDottedIPv4(address) ||
                         SetHostsAlias(address, params_.hostsPath, showMessage,
                                       [this](const std::string& key) { return GetLangText(key); });
    if (!aliasOk) {
        // A user must learn why the program is going away, also when writing failed.
        if (!messageShown)
            showMessage(GetLangText("HostError1") + "\r\n" + params_.hostsPath);
        terminateRequested_ = true;
        views_.ui.EndLoop();
    }

    SyncRasEntries();
    options_.LoadRasGrid();
    handover_.SetListenEndpoint(tree.ReadValue(kListenAddr), tree.ReadValue(kListenPort));
    std::string listenFailure;
    if (!terminateRequested_) {
        try {
            routing_.Activate();
        } catch (const std::exception& e) {
            listenFailure = ListenFailureReason(e);  // the box comes once start-up is over
        }
    }
    views_.splash.CloseSplash();
    options_.ApplyLanguage();
    options_.ShowSettings();
    handover_.ShowListenState(listenFailure.empty(), listenFailure);  // hint, LabelCnx, menu
}

void TApplicationCore::SyncRasEntries() {
    {
        auto lock = settings_.LockForUi();
        MergeRasEntries(settings_.Tree(), routing_.DialUp(), params_.nowText);
    }
    settings_.Save();
}

TTrayMenuTexts TApplicationCore::MenuTexts() const {
    return {GetLangText("MenuOption"), GetLangText("MenuAbout"), GetLangText("MenuSiteAuteur"),
            GetLangText("MenuEmailAuteur"), GetLangText("MenuQuitterCourlane")};
}

void TApplicationCore::MenuOpening() {
    views_.tray.SetMenuTexts(MenuTexts());
    handover_.RefreshStatusLine();
}

void TApplicationCore::ExplainModesOnFirstStart() {
    bool automatic = false;
    {
        auto lock = settings_.LockForUi();
        automatic = SameText(settings_.Tree().ReadValue(kDirectMode), "TRUE");
    }
    if (!firstStart_ || terminateRequested_ || views_.ui.Headless() || !automatic ||
        !PickDiscoveryAddress(routing_.LocalAddresses()).empty())
        return;
    ShowOptions();
    std::string text = GetLangText("AutoModeNotice1") + "\n\n" + GetLangText("AutoModeNotice2");
    for (const char* key : {"AutoModeNotice3", "AutoModeNotice4", "AutoModeNotice5"})
        text.append("\n").append(GetLangText(key));
    text.append("\n\n").append(GetLangText("AutoModeNotice6"));
    views_.options.ShowModelessNotice(text);
}

void TApplicationCore::Quit() {
    views_.ui.EndLoop();
}

void TApplicationCore::Shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    routing_.Interrupt();       // neither a discovery nor a network manager may hold up the end
    handover_.Stop();           // the status line being built, released by the interrupt above
    options_.StopPhoneBook();   // and the phone book being read
    if (settings_.Created()) {  // start-up got as far as the settings
        options_.RememberWindowSize();
        if (!settings_.Save() && !settings_.Partial()) {  // a partial load said so
            std::fprintf(stderr, "courlane: settings not saved at exit: %s\n",
                         settings_.LastError().c_str());
            std::fflush(stderr);
        }
    }
    // Ending the relay ends every open connection; its handlers use RouteLock and the
    // handover, which live on until this object is gone.
    routing_.Stop();
}

}  // namespace courlane
