// Routing: the relay and its handlers, which choose each accepted connection's upstream from
// the settings (under RouteLock), refuse it when none can be had, count the open connections
// and report what the user should see. Relay threads run the handlers; the user-interface
// thread starts and ends the relay.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection_count.h"
#include "tray_status.h"

struct sockaddr_in;

namespace courlane {

class TCoreSettings;
class TDialUpGate;
class TDialUpService;
class TMxResolver;
class TTcpMappedPort;
class TTcpServer;
class TTcpServerThread;
class TUiTexts;
class TUiThread;
struct TMxDiscovery;
struct TUpstreamFailure;

// What the relay threads report, for the user-interface thread to show.
class TRouteEvents {
public:
    virtual ~TRouteEvents() = default;
    // A relayed connection opened or closed: count are open now, and lastClosed says none is
    // left. RouteLock is held, so that the count reported last is the latest.
    virtual void ConnectionsChanged(int32_t count, bool lastClosed) = 0;
    // The upstream chosen for a connection (LabelAddr).
    virtual void UpstreamChosen(const std::string& host) = 0;
    // A connection was refused, or its upstream failed: the notice for it.
    virtual void ConnectionFailed(const TFailureNotice& notice) = 0;
    // The relay stopped listening for a reason of its own (a text shown as it stands).
    virtual void ListenStopped(const std::string& reason) = 0;
};

// Whether a connection to host and port would come back to a relay listening on listenAddr and
// listenPort, by the rule that refuses such connections (LeadsToEndpoint), judged without
// asking DNS: host an IPv4 literal, "localhost", or the alias "courlane" (the listen address).
// Texts that are no address or port never loop.
bool UpstreamLoopsBack(const std::string& host, const std::string& port,
                       const std::string& listenAddr, const std::string& listenPort);

class TRouting {
public:
    // discovery: MX discovery's parts; dialUp: the machine's network connections; ui makes the
    // relay's idle-check timer.
    TRouting(TCoreSettings& settings, const TUiTexts& texts, TRouteEvents& events, TUiThread& ui,
             TMxDiscovery discovery, std::unique_ptr<TDialUpService> dialUp);
    // Ends the relay, and with it every open connection.
    ~TRouting();
    TRouting(const TRouting&) = delete;
    TRouting& operator=(const TRouting&) = delete;

    // Listens on the listen address and port of the settings (ActivateTunnelling); throws
    // what a bind throws, or a text error for an address that is not dotted IPv4 or a port
    // that is no integer.
    void Activate();
    // Listens on address and port (texts as the settings hold them) in place of the current
    // listener: the new socket is bound first, and once it listens the old one closes while its
    // open connections go on. When only the same port is free again once the old socket is closed
    // (0.0.0.0 in place of one address), the old closes first. When the new one cannot listen,
    // the old one, if it listened, listens on, and what Activate throws is thrown.
    void Relisten(const std::string& address, const std::string& port);
    // The relay's listening port (0 when it does not listen).
    int ListeningPort() const;
    // Relayed connections open now; RouteLock held.
    int32_t ConnectionCount() const { return ActiveConnections.Count(); }

    // The network connections, behind the gate that remembers a failure briefly.
    TDialUpService& DialUp();
    // The machine's addresses as automatic discovery sees them; none when they cannot be read.
    std::vector<std::string> LocalAddresses() const;
    // The menu's status line for the route the next connection would take (RouteStatusText),
    // or the error that kept it from being built. Takes RouteLock; the network manager is
    // asked with it released. Any thread but the user-interface thread, which must not wait.
    std::string StatusLine(const LangTextFn& langText);

    // Ends a discovery or a network-manager call in progress, so that the end waits for none.
    void Interrupt();
    // Ends the relay: its handlers run no more.
    void Stop();

private:
    // A relay with this object's handlers, not yet listening.
    std::unique_ptr<TTcpMappedPort> MakeRelay();
    // The listen address and port texts on relay; throws as Activate does.
    static void SetEndpoint(TTcpMappedPort& relay, const std::string& address,
                            const std::string& portText);
    // Relay handlers (accepting and connection threads).
    void TunnellingCreateThread(TTcpServer* connection, TTcpServerThread*& thread);
    void TunnellingUpstreamFailed(TTcpServer* client, const TUpstreamFailure& failure);
    void TunnellingConnect();
    void TunnellingDisconnect();
    void TunnellingListenStopped(const sockaddr_in& endpoint, const std::string& reason);
    LangTextFn LangText() const;
    // The exchanger that served the last connection when it is one that discovery found (a
    // later one when the first did not answer), else the first that discovery found.
    std::string ExchangerInUse() const;

    TCoreSettings& settings_;                                   // the tree and RouteLock
    const TUiTexts& texts_;                                     // the current language's texts
    TRouteEvents& events_;                                      // what the user should see
    TUiThread& ui_;                                             // the idle-check timer's thread
    std::function<std::vector<std::string>()> localAddresses_;  // discovery's address list
    std::unique_ptr<TMxResolver> MxResolver;                    // MX discovery with its cache
    std::unique_ptr<TDialUpGate> dialUp_;                       // the machine's network connections
    std::unique_ptr<TTcpMappedPort> Tunnelling;                 // the relay
    std::vector<std::unique_ptr<TTcpMappedPort>> retired_;      // old relays, serving on
    TConnectionCounter ActiveConnections;  // open relayed connections, under RouteLock
    mutable std::mutex inUseLock_;         // guards upstreamInUse_
    std::string upstreamInUse_;            // the server that answered after a fallback, or the
                                           // first choice once it serves again
};

}  // namespace courlane
