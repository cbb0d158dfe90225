// What only Linux shows of the listener: an accept that fails on a socket shut down behind the
// listener's back.
#include <gtest/gtest.h>

#include "connection_log.h"
#include "listener_fixture.h"

namespace courlane {
namespace {

using test::EchoListener;
using test::WaitFor;

TEST(Listener, FailureOfTheListeningSocketIsReportedOnceAndDeactivationNever) {
    struct Stop {
        int port;
        std::string reason;
    };
    std::mutex lock;
    std::vector<Stop> stops;
    auto record = [&](const sockaddr_in& endpoint, const std::string& reason) {
        std::lock_guard g(lock);
        stops.push_back({ntohs(endpoint.sin_port), reason});
    };
    EchoListener failing, deactivated;
    for (EchoListener* e : {&failing, &deactivated}) {
        e->listener->OnListenStopped = record;
        e->listener->SetActive(true);
    }
    const int port = failing.Port();
    deactivated.listener->SetActive(false);
    // Shut down behind the listener's back: accept fails with EINVAL, the socket no longer
    // listens, and accepting again would only spin.
    ::shutdown(failing.listener->SocketHandle(), SHUT_RDWR);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(lock);
        return !stops.empty();
    }));
    failing.listener.reset();
    deactivated.listener.reset();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].reason, "Socket Error #10022, Invalid argument");
    EXPECT_EQ(stops[0].port, port);
}

}  // namespace
}  // namespace courlane
