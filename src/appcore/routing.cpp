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
#include "socket_sys.h"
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

// What the next connection would read of the network connections: a failure the gate
// remembers, else a list of its own, so that a list read for the menu is never handed to a
// connection that began after a change.
class TStatusDialUp : public TDialUpService {
public:
    explicit TStatusDialUp(TDialUpGate& gate) : gate_(gate) {}
    bool ActiveConnections(std::vector<std::string>& names) override {
        return !gate_.FailsAtOnce() && gate_.Service().ActiveConnections(names);
    }
    bool PhoneBookEntries(std::vector<std::string>& names) override {
        return gate_.PhoneBookEntries(names);
    }

private:
    TDialUpGate& gate_;
};

// The relay's idle-check timer: a timer of the user-interface thread.
class TRelayIdleTimer : public TIdleTimer {
public:
    explicit TRelayIdleTimer(std::unique_ptr<TUiTimer> timer) : timer_(std::move(timer)) {}

private:
    std::unique_ptr<TUiTimer> timer_;  // stopped when destroyed
};

// The endpoint of an address literal and a port text, or false.
bool Endpoint(const std::string& address, const std::string& port, sockaddr_in& endpoint) {
    int number = 0;
    endpoint = {};
    endpoint.sin_family = AF_INET;
    if (!ParseIPv4(address, endpoint.sin_addr) || !CheckPort(port, number))
        return false;
    endpoint.sin_port = htons(static_cast<uint16_t>(number));
    return true;
}

}  // namespace

bool UpstreamLoopsBack(const std::string& host, const std::string& port,
                       const std::string& listenAddr, const std::string& listenPort) {
    const std::string name = Trim(host);
    const std::string listen = Trim(listenAddr);
    const std::string target = SameText(name, "localhost")  ? std::string("127.0.0.1")
                               : SameText(name, "courlane") ? listen
                                                            : name;
    sockaddr_in upstream{};
    sockaddr_in endpoint{};
    if (!IsDottedIPv4(target) || !IsDottedIPv4(listen) || !Endpoint(target, port, upstream) ||
        !Endpoint(listen, listenPort, endpoint))
        return false;
    return LeadsToEndpoint(upstream, endpoint);
}

TRouting::TRouting(TCoreSettings& settings, const TUiTexts& texts, TRouteEvents& events,
                   TUiThread& ui, TMxDiscovery discovery, std::unique_ptr<TDialUpService> dialUp)
    : settings_(settings),
      texts_(texts),
      events_(events),
      ui_(ui),
      localAddresses_(discovery.localAddressList),
      MxResolver(std::make_unique<TMxResolver>(std::move(discovery))),
      dialUp_(std::make_unique<TDialUpGate>(std::move(dialUp))),
      Tunnelling(MakeRelay()) {}

std::unique_ptr<TTcpMappedPort> TRouting::MakeRelay() {
    auto relay = std::make_unique<TTcpMappedPort>();
    relay->BoundIP = "127.0.0.1";
    relay->Port = 25;
    relay->OnCreateThread = [this](TTcpServer* connection, TTcpServerThread*& thread) {
        TunnellingCreateThread(connection, thread);
    };
    relay->OnConnect = [this](TTcpServerThread*) { TunnellingConnect(); };
    relay->OnDisconnect = [this](TTcpServerThread*) { TunnellingDisconnect(); };
    relay->OnUpstreamFailed = [this](TTcpServer* client, const TUpstreamFailure& failure) {
        TunnellingUpstreamFailed(client, failure);
    };
    relay->OnUpstreamServed = [this](TTcpServer* client, const TUpstreamServed& served) {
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
    relay->OnListenStopped = [this](const sockaddr_in& endpoint, const std::string& reason) {
        TunnellingListenStopped(endpoint, reason);
    };
    relay->CreateTimer = [this](int intervalMs,
                                std::function<void()> tick) -> std::unique_ptr<TIdleTimer> {
        return std::make_unique<TRelayIdleTimer>(ui_.CreateTimer(intervalMs, std::move(tick)));
    };
    return relay;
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

void TRouting::SetEndpoint(TTcpMappedPort& relay, const std::string& address,
                           const std::string& portText) {
    if (!IsDottedIPv4(address))
        throw std::runtime_error("'" + address + "' is not a valid IPv4 address.");
    int port = 0;
    if (!StrToInt32(portText, port)) {
        throw std::runtime_error("'" + portText + "' is not a valid integer value.");
    }
    relay.BoundIP = address;
    relay.Port = port;
}

void TRouting::Activate() {
    Tunnelling->SetActive(false);
    const TDataNode& settings = settings_.Tree();
    SetEndpoint(*Tunnelling, settings.ReadValue(kListenAddr), settings.ReadValue(kListenPort));
    Tunnelling->SetActive(true);
}

void TRouting::Relisten(const std::string& address, const std::string& port) {
    // Old relays whose last connection has ended go now.
    std::erase_if(retired_, [](const auto& relay) { return relay->Threads.Count() == 0; });
    auto relay = MakeRelay();
    SetEndpoint(*relay, address, port);
    const bool wasActive = Tunnelling->Active();
    try {
        relay->SetActive(true);
    } catch (const std::exception& e) {
        // The old socket may hold the port the new one wants: try again once it is closed.
        // Only then: a port the process may no longer bind (the right dropped) could not be
        // taken back.
        if (!wasActive || Tunnelling->Port != relay->Port ||
            ListenFailureReason(e) != "ListenInUse")
            throw;
        Tunnelling->SetActive(false);
        try {
            relay->SetActive(true);
        } catch (const std::exception&) {
            try {
                Tunnelling->SetActive(true);  // the old endpoint, free a moment ago
            } catch (const std::exception&) {
                // taken meanwhile: nothing listens, as ListeningPort tells
            }
            throw;
        }
    }
    Tunnelling->SetActive(false);  // its connections go on until they end
    retired_.push_back(std::move(Tunnelling));
    Tunnelling = std::move(relay);
}

int TRouting::ListeningPort() const {
    if (!Tunnelling || !Tunnelling->Active())
        return 0;
    return ntohs(Tunnelling->ListenEndpoint().sin_port);
}

std::string TRouting::StatusLine(const LangTextFn& langText) {
    try {
        TRouteGuard lock(settings_.RouteLock());
        TStatusDialUp own(*dialUp_);
        TUnlockedDialUp dialUp(own, lock);  // the network manager answers unlocked
        bool mxRefused = false;
        std::string nextMx = MxResolver->Peek(mxRefused);
        if (!nextMx.empty())
            nextMx = ExchangerInUse();  // of the known list, the one that answered last
        return RouteStatusText(settings_.Tree(), dialUp, nextMx, langText, mxRefused);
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
    retired_.clear();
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
        choice = {"", "", texts_.GetLangText("MXError1"), choice.mode, e.what(), {}};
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
    events_.ConnectionFailed(
        UpstreamFailureNotice(logged, failure.kind, failure.error, LangText()));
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
