#include "routing.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "connection_log.h"
#include "core_settings.h"
#include "dialup_gate.h"
#include "dialup_service.h"
#include "local_addresses.h"
#include "mail_resolver.h"
#include "main_view.h"
#include "mapped_port.h"
#include "mx_discovery.h"
#include "select_upstream.h"
#include "settings_keys.h"
#include "tcp.h"
#include "text_util.h"
#include "ui_texts.h"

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

// The relay's idle-check timer: a timer of the user-interface thread.
class TRelayIdleTimer : public TIdleTimer {
public:
    explicit TRelayIdleTimer(std::unique_ptr<TUiTimer> timer) : timer_(std::move(timer)) {}

private:
    std::unique_ptr<TUiTimer> timer_;  // stopped when destroyed
};

}  // namespace

TRouting::TRouting(TCoreSettings& settings, const TUiTexts& texts, TRouteEvents& events,
                   TUiThread& ui, TMxDiscovery discovery, std::unique_ptr<TDialUpService> dialUp)
    : settings_(settings),
      texts_(texts),
      events_(events),
      ui_(ui),
      localAddresses_(discovery.localAddressList),
      MxResolver(std::make_unique<TMxResolver>(std::move(discovery))),
      dialUp_(std::make_unique<TDialUpGate>(std::move(dialUp))) {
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
    Tunnelling->OnUpstreamServed = [this](TTcpServer* client, const TUpstreamServed& served) {
        if (!served.tried.empty())
            LogFallbackServed({AddressText(client->PeerAddress()), served.tag,
                               served.host + ":" + std::to_string(served.port), served.address,
                               served.tried});
        {
            std::lock_guard hold(inUseLock_);
            upstreamInUse_ = served.host;
        }
        events_.UpstreamChosen(served.host);
    };
    Tunnelling->OnListenStopped = [this](const sockaddr_in& endpoint, const std::string& reason) {
        TunnellingListenStopped(endpoint, reason);
    };
    Tunnelling->CreateTimer = [this](int intervalMs,
                                     std::function<void()> tick) -> std::unique_ptr<TIdleTimer> {
        return std::make_unique<TRelayIdleTimer>(ui_.CreateTimer(intervalMs, std::move(tick)));
    };
}

TRouting::~TRouting() = default;

LangTextFn TRouting::LangText() const {
    return [this](const std::string& key) { return texts_.GetLangText(key); };
}

TDialUpService& TRouting::DialUp() {
    return *dialUp_;
}

std::vector<std::string> TRouting::LocalAddresses() const {
    try {
        return localAddresses_();
    } catch (const std::exception&) {
        return {};
    }
}

void TRouting::Activate() {
    Tunnelling->SetActive(false);
    TDataNode& settings = settings_.Tree();
    const std::string address = settings.ReadValue(kListenAddr);
    if (!IsDottedIPv4(address))
        throw std::runtime_error("'" + address + "' is not a valid IPv4 address.");
    Tunnelling->BoundIP = address;
    const std::string portText = settings.ReadValue(kListenPort);
    int port = 0;
    if (!StrToInt32(portText, port)) {
        throw std::runtime_error("'" + portText + "' is not a valid integer value.");
    }
    Tunnelling->Port = port;
    Tunnelling->SetActive(true);
}

int TRouting::ListeningPort() const {
    if (!Tunnelling || !Tunnelling->Active())
        return 0;
    return ntohs(Tunnelling->ListenEndpoint().sin_port);
}

std::string TRouting::StatusLine(const LangTextFn& langText) {
    try {
        TRouteGuard lock(settings_.RouteLock());
        TUnlockedDialUp dialUp(*dialUp_, lock);  // the network manager answers unlocked
        return RouteStatusText(settings_.Tree(), dialUp, ExchangerInUse(), langText);
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string TRouting::ExchangerInUse() const {
    const TMxCache cache = MxResolver->Cache();
    std::lock_guard hold(inUseLock_);
    for (const std::string& host : cache.MxHosts) {
        if (host == upstreamInUse_)
            return host;
    }
    return cache.MxHost;
}

void TRouting::Interrupt() {
    MxResolver->Interrupt();  // a discovery in progress must not hold up the end
    dialUp_->Interrupt();     // nor a network manager that does not answer
}

void TRouting::Stop() {
    Tunnelling.reset();
}

void TRouting::TunnellingCreateThread(TTcpServer* connection, TTcpServerThread*& /*thread*/) {
    TUpstreamChoice choice;
    try {
        // RouteLock covers every read of the settings; discovery and the network manager
        // wait with it released (discovery guards its cache itself).
        TRouteGuard lock(settings_.RouteLock());
        TUnlockedDialUp dialUp(*dialUp_, lock);
        choice = SelectUpstream(
            settings_.Tree(), dialUp, std::function<std::vector<std::string>()>([&] {
                return Unlocked(lock, [this] { return MxResolver->GetExchangers(); });
            }),
            LangText());
        if (!choice.host.empty())
            events_.UpstreamChosen(choice.host);
    } catch (const std::exception& e) {
        choice = {"", "", texts_.GetLangText("MXError1"), choice.mode, e.what()};
    }

    int port = 0;
    if (choice.error.empty() && CheckPort(choice.port, port)) {
        // The relay that accepted the client: the member pointer is already cleared while the
        // relay is being destroyed, and its accepting thread may still be here.
        auto* relay = static_cast<TTcpMappedPort*>(connection->Listener());
        relay->MappedHost = choice.host;
        relay->MappedPort = port;
        relay->MappedTag = choice.mode;  // names the mode in the log if the upstream fails
        relay->MappedFallbacks = std::move(choice.fallbacks);
        return;
    }
    const TConnectionFailure logged{AddressText(connection->PeerAddress()), choice.mode,
                                    choice.host.empty() ? "" : choice.host + ":" + choice.port,
                                    choice.reason.empty() ? choice.error : choice.reason};
    LogConnectionFailure(logged);
    events_.ConnectionFailed(RefusalNotice(logged, choice.error, LangText()));
    connection->Refuse(choice.error);
}

void TRouting::TunnellingUpstreamFailed(TTcpServer* client, const TUpstreamFailure& failure) {
    const TConnectionFailure logged{AddressText(client->PeerAddress()), failure.tag,
                                    failure.host + ":" + std::to_string(failure.port),
                                    failure.reason};
    LogConnectionFailure(logged);
    events_.ConnectionFailed(UpstreamFailureNotice(logged, failure.kind, LangText()));
    if (failure.kind != TUpstreamFailure::Kind::SelfLoop)
        return;  // as before: the client is closed without a byte
    client->Refuse(texts_.GetLangText("LoopError1"));
}

void TRouting::TunnellingConnect() {
    std::lock_guard lock(settings_.RouteLock());
    events_.ConnectionsChanged(ActiveConnections.Connect(), false);
}

void TRouting::TunnellingDisconnect() {
    std::lock_guard lock(settings_.RouteLock());
    const int32_t count = ActiveConnections.Disconnect();
    events_.ConnectionsChanged(count, count == 0);
}

void TRouting::TunnellingListenStopped(const sockaddr_in& endpoint, const std::string& reason) {
    LogListenStopped(AddressText(endpoint), reason);
    events_.ListenStopped(reason);
}

}  // namespace courlane
