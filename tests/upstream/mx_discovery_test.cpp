/*
 * Tests the MX discovery behind TMxResolver. It picks one local address, reverse-looks it up, then
 * asks for MX records of the name's parent domains from shortest to longest and stops at the first
 * answer. The outcome is cached per picked address, and a failure can be remembered for a set
 * time. TFakeNet scripts the three injected callbacks and records what they were asked. The
 * fixture drives the resolver's clock through `now`, so expiry is tested without sleeping.
 */
#include "mx_discovery.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace courlane {
namespace {

// A scripted machine and DNS that records what discovery asked.
struct TFakeNet {
    // Returned by localAddressList unless addressesFail makes it throw instead.
    std::vector<std::string> addresses;
    bool addressesFail = false;
    std::map<std::string, std::string> names;  // address -> reverse name; missing = lookup error
    std::map<std::string, std::vector<std::string>> mx;  // domain -> exchanges, in order
    // Each address passed to lookupHostName, in call order; tests compare it to prove which
    // addresses discovery looked up.
    std::vector<std::string> lookedUp;
    // Each domain passed to mailResolver, including domains with no entry in mx, so tests can
    // count queries.
    std::vector<std::string> queried;

    // The callbacks capture this, so the TFakeNet must outlive any resolver built from them; the
    // wake-up handle is ignored by all three fakes.
    TMxDiscovery Deps() {
        TMxDiscovery d;
        d.localAddressList = [this] {
            if (addressesFail)
                throw std::runtime_error("no host name");
            return addresses;
        };
        // An address missing from names throws, so discovery sees a failed reverse lookup.
        d.lookupHostName = [this](const std::string& a, TSocketHandle) {
            lookedUp.push_back(a);
            auto it = names.find(a);
            if (it == names.end())
                throw std::runtime_error("11001");
            return it->second;
        };
        d.mailResolver = [this](const std::string& domain, TSocketHandle) {
            queried.push_back(domain);
            auto it = mx.find(domain);
            // An unknown domain yields an empty list, which discovery treats as a domain without
            // an exchanger.
            return it == mx.end() ? std::vector<std::string>() : it->second;
        };
        return d;
    }
};

struct MxDiscovery : ::testing::Test {
    TFakeNet net;
    // Read by the resolver through the lambda in Make; net and now are declared before resolver,
    // so they are built before its initializer uses them.
    TMxResolver::Clock::time_point now{};
    // Without a failure memory, as each discovery stood on its own.
    std::unique_ptr<TMxResolver> resolver = Make(net.Deps(), std::chrono::seconds(0));

    // memory is how long a failed discovery is remembered; zero means every call discovers again.
    std::unique_ptr<TMxResolver> Make(TMxDiscovery deps, TMxResolver::Clock::duration memory) {
        return std::make_unique<TMxResolver>(std::move(deps), memory, [this] { return now; });
    }
    std::string Run() { return resolver->GetResolveIP(); }
    TMxCache Cache() const { return resolver->Cache(); }
};

TEST_F(MxDiscovery, PicksFirstAddressOutsideHomeAndLoopbackPrefixes) {
    struct {
        std::vector<std::string> addresses;
        std::string picked;  // "" = nothing looked up
    } cases[] = {
        {{"192.168.0.5", "127.0.0.1"}, ""},
        {{"192.168.1.2", "10.0.0.7"}, "10.0.0.7"},
        {{"127.0.0.15", "127.0.1.1"}, "127.0.1.1"},
        {{"10.1.1.1", "10.2.2.2"}, "10.1.1.1"},
        {{"192.168", "192.169.0.1"}, "192.168"},  // shorter than the prefix: not skipped
        {{}, ""},
    };
    // Each case is checked twice: directly through PickDiscoveryAddress, then through a whole
    // discovery on a fresh fake.
    for (const auto& c : cases) {
        EXPECT_EQ(PickDiscoveryAddress(c.addresses), c.picked);
        TFakeNet fresh;
        fresh.addresses = c.addresses;
        fresh.names[c.picked] = "host.example.net";
        fresh.mx["example.net"] = {"mx.example.net"};
        TMxResolver fresher(fresh.Deps());
        const std::string got = fresher.GetResolveIP();
        // No candidate address means no reverse lookup and no query at all.
        if (c.picked.empty()) {
            EXPECT_EQ(got, "");
            EXPECT_TRUE(fresh.lookedUp.empty());
            EXPECT_TRUE(fresh.queried.empty());
        } else {
            EXPECT_EQ(fresh.lookedUp, std::vector<std::string>{c.picked});
            EXPECT_EQ(got, "mx.example.net");
            EXPECT_EQ(fresher.Cache().LocalAddress, c.picked);
        }
    }
}

// ".a..b.c.d." splits into a, b, c, d; the lone top label d is never asked, so the first query is
// c.d.
TEST_F(MxDiscovery, QueriesParentDomainsShortestFirst) {
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = ".a..b.c.d.";  // empty pieces are dropped
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.queried, (std::vector<std::string>{"c.d", "b.c.d", "a.b.c.d"}));
    // A discovery without any answer stores nothing in the cache.
    EXPECT_EQ(Cache().LocalAddress, "");

    net.queried.clear();
    // With no failure memory the second run starts over; it stops at b.c.d, so a.b.c.d's entry is
    // never read.
    net.mx["b.c.d"] = {"mx.b.c.d"};
    net.mx["a.b.c.d"] = {"never.asked"};
    EXPECT_EQ(Run(), "mx.b.c.d");
    EXPECT_EQ(net.queried, (std::vector<std::string>{"c.d", "b.c.d"}));

    // Two labels: one query, for the whole name.
    TFakeNet two;
    two.addresses = {"10.0.0.8"};
    two.names["10.0.0.8"] = "example.net";
    // A temporary resolver: only the recorded queries matter here, not its result.
    TMxResolver(two.Deps()).GetResolveIP();
    EXPECT_EQ(two.queried, std::vector<std::string>{"example.net"});
}

TEST_F(MxDiscovery, NoQueryWithoutTwoLabelsOrOnFailure) {
    net.addresses = {"10.0.0.7"};
    // Each name has fewer than two non-empty labels, so none yields a domain to ask.
    for (const char* name : {"LOCALHOST", "", "...", ".host."}) {
        net.names["10.0.0.7"] = name;
        EXPECT_EQ(Run(), "") << name;
    }
    EXPECT_TRUE(net.queried.empty());

    // Both a throwing reverse lookup and a throwing address list end discovery with "" before any
    // query.
    net.names.clear();  // the reverse lookup throws
    EXPECT_EQ(Run(), "");
    net.addressesFail = true;
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(net.queried.empty());
}

TEST_F(MxDiscovery, OnlyFirstPublicAddressEvenWhenItFails) {
    net.addresses = {"10.0.0.7", "10.0.0.8"};
    net.names["10.0.0.7"] = "a.nomx.example";
    net.names["10.0.0.8"] = "b.example.net";
    net.mx["example.net"] = {"mx.example.net"};
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.lookedUp, std::vector<std::string>{"10.0.0.7"});
}

TEST_F(MxDiscovery, ThrowingResolverIsACandidateWithoutAnswer) {
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = "a.b.c";
    TMxDiscovery deps = net.Deps();
    std::vector<std::string> asked;
    // A throw for b.c counts as no answer there, and discovery goes on to a.b.c.
    deps.mailResolver = [&](const std::string& d, TSocketHandle) -> std::vector<std::string> {
        asked.push_back(d);
        if (d == "b.c")
            throw std::runtime_error("socket");
        return {"mx." + d};
    };
    EXPECT_EQ(Make(deps, std::chrono::seconds(0))->GetResolveIP(), "mx.a.b.c");
    EXPECT_EQ(asked, (std::vector<std::string>{"b.c", "a.b.c"}));
}

TEST_F(MxDiscovery, CacheServesSameAddressAndSurvivesFailures) {
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = "h.example.net";
    net.names["10.9.9.9"] = "h.nomx.example";
    net.mx["example.net"] = {"mx1.example.net"};
    EXPECT_EQ(Run(), "mx1.example.net");
    EXPECT_EQ(Cache().LocalAddress, "10.0.0.7");
    EXPECT_EQ(Cache().MxHost, "mx1.example.net");

    // Same address: the cached exchanger, no lookup and no query, though DNS changed.
    net.mx["example.net"] = {"mx2.example.net"};
    net.lookedUp.clear();
    net.queried.clear();
    EXPECT_EQ(Run(), "mx1.example.net");
    EXPECT_TRUE(net.lookedUp.empty());
    EXPECT_TRUE(net.queried.empty());

    // A new address whose discovery fails leaves the cache alone...
    net.addresses = {"10.9.9.9"};
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Cache().LocalAddress, "10.0.0.7");
    EXPECT_EQ(Cache().MxHost, "mx1.example.net");

    // ...so going back to the cached address uses it again.
    net.addresses = {"10.0.0.7"};
    net.queried.clear();
    EXPECT_EQ(Run(), "mx1.example.net");
    EXPECT_TRUE(net.queried.empty());
}

// Trace with a 15 s memory: a failure at t=0 is refused at t=14. The new list fails again at t=14
// (queries 4), is still refused at t=28, and expires at t=29. There only nomx.example is asked and
// it answers (5).
TEST_F(MxDiscovery, FailureIsRememberedUntilItExpiresOrTheAddressesChange) {
    resolver = Make(net.Deps(), std::chrono::seconds(15));
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = "h.nomx.example";  // two queries, both without an answer
    const std::vector<std::string> one = {"nomx.example", "h.nomx.example"};
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.queried, one);

    now += std::chrono::seconds(14);  // remembered: refused at once, no traffic
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.queried, one);

    net.addresses = {"10.0.0.7", "10.0.0.9"};  // a new address: the failure is forgotten
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.queried.size(), 4u);
    now += std::chrono::seconds(14);
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.queried.size(), 4u);
    now += std::chrono::seconds(1);  // expired
    net.mx["nomx.example"] = {"mx.nomx.example"};
    EXPECT_EQ(Run(), "mx.nomx.example");
    EXPECT_EQ(net.queried.size(), 5u);

    // After a success the cache answers; a failure elsewhere is remembered for that list only.
    net.addresses = {"10.0.0.8"};
    net.names["10.0.0.8"] = "h.other.example";
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.queried.size(), 7u);
    net.addresses = {"10.0.0.7", "10.0.0.9"};
    EXPECT_EQ(Run(), "mx.nomx.example");
    net.addresses = {"10.0.0.8"};  // the list changed twice: the failure was forgotten
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(net.queried.size(), 9u);
}

// Peek returns the cached exchanger and sets failing when the next GetResolveIP would be refused
// without traffic.
TEST_F(MxDiscovery, PeekTellsWhatTheNextCallGivesWithoutAnyTraffic) {
    resolver = Make(net.Deps(), std::chrono::seconds(15));
    auto peek = [&] {
        bool failing = false;
        const std::string mx = resolver->Peek(failing);
        return std::make_pair(mx, failing);
    };
    using P = std::pair<std::string, bool>;
    net.addresses = {"127.0.0.1", "192.168.1.4"};
    // Neither address is usable for discovery, so the call would be refused.
    EXPECT_EQ(peek(), P("", true));  // no address to discover from: refused
    net.addressesFail = true;
    EXPECT_EQ(peek(), P("", true));
    net.addressesFail = false;
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = "h.isp.example";
    EXPECT_EQ(peek(), P("", false));  // a discovery would run
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(peek(), P("", true));  // the failure is remembered
    now += std::chrono::seconds(15);
    EXPECT_EQ(peek(), P("", false));  // and then forgotten
    net.mx["isp.example"] = {"mx.isp.example"};
    EXPECT_EQ(Run(), "mx.isp.example");
    EXPECT_EQ(peek(), P("mx.isp.example", false));
    net.addresses = {"10.0.0.8"};  // another address: its own discovery first
    EXPECT_EQ(peek(), P("", false));
    // Two reverse lookups and three queries: isp.example and h.isp.example in the first run, then
    // isp.example alone after expiry.
    EXPECT_EQ(net.lookedUp.size(), 2u);  // the two discoveries' traffic alone: Peek asked nothing
    EXPECT_EQ(net.queried.size(), 3u);
}

TEST_F(MxDiscovery, EveryExchangerIsKeptInItsOrder) {
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = "h.example.net";
    // The empty exchanger is dropped; MxHost is the first of MxHosts.
    net.mx["example.net"] = {"mx1.example.net", "", "mx2.example.net"};
    const std::vector<std::string> want{"mx1.example.net", "mx2.example.net"};
    EXPECT_EQ(resolver->GetExchangers(), want);
    EXPECT_EQ(Cache().MxHosts, want);
    EXPECT_EQ(Cache().MxHost, "mx1.example.net");
    net.queried.clear();
    EXPECT_EQ(resolver->GetExchangers(), want);  // the whole list, from the cache
    EXPECT_EQ(Run(), "mx1.example.net");
    EXPECT_TRUE(net.queried.empty());
}

TEST_F(MxDiscovery, CallersArrivingDuringADiscoveryTakeItsOutcome) {
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = "h.example.net";
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> queries{0};
    TMxDiscovery deps = net.Deps();
    deps.mailResolver = [&](const std::string&, TSocketHandle) {
        // Only the first query signals entered; every query then blocks until released.
        if (queries++ == 0)
            entered.set_value();
        released.wait();
        return std::vector<std::string>();  // a DNS server that gave nothing
    };
    resolver = Make(deps, std::chrono::seconds(15));
    std::vector<std::future<std::string>> callers;
    callers.push_back(std::async(std::launch::async, [&] { return Run(); }));
    entered.get_future().wait();
    for (int i = 0; i < 4; ++i)
        callers.push_back(std::async(std::launch::async, [&] { return Run(); }));
    // Gives the four later callers time to reach the running discovery before it is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let them reach the wait
    release.set_value();
    for (auto& c : callers)
        EXPECT_EQ(c.get(), "");
    // example.net and h.example.net, asked once by the first caller; the other four take its
    // outcome.
    EXPECT_EQ(queries.load(), 2);  // one discovery (two domains) for the five callers
}

TEST_F(MxDiscovery, InterruptEndsTheRunningLookupAndLaterOnes) {
    net.addresses = {"10.0.0.7"};
    net.names["10.0.0.7"] = "a.b.example.net";
    std::promise<void> entered;
    std::atomic<int> queries{0};
    TMxDiscovery deps = net.Deps();
    deps.mailResolver = [&](const std::string&, TSocketHandle wakeFd) {
        if (queries++ == 0)
            entered.set_value();
        pollfd p{wakeFd, POLLIN, 0};
        // Blocks with no timeout, so only Interrupt's wake-up on this handle lets the query
        // return.
        SocketPoll(&p, 1, -1);  // a server that never answers: only the wake-up ends the wait
        return std::vector<std::string>();
    };
    // Zero memory, so the refusal after the interrupt cannot come from a remembered failure.
    resolver = Make(deps, std::chrono::seconds(0));
    auto caller = std::async(std::launch::async, [&] { return Run(); });
    entered.get_future().wait();
    resolver->Interrupt();
    EXPECT_EQ(caller.get(), "");
    // example.net was the only domain asked; b.example.net and a.b.example.net were skipped.
    EXPECT_EQ(queries.load(), 1);  // the other candidates were not asked
    net.addresses = {"10.0.0.8"};
    net.names["10.0.0.8"] = "h.example.net";
    // A new address and name still give "" with no query: the interrupt also holds for later
    // calls.
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(queries.load(), 1);
}

}  // namespace
}  // namespace courlane
