#include "mail_resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

namespace courlane {
namespace {

// A name server on loopback that takes queries and never answers.
struct TSilentServer {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;

    TSilentServer() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    ~TSilentServer() { close(fd); }
    // Whether a query has arrived; waits for one when asked to.
    bool Received(bool wait) {
        char buffer[512];
        return recv(fd, buffer, sizeof buffer, wait ? 0 : MSG_DONTWAIT) > 0;
    }
};

TEST(MailResolver, WakeUpEndsTheWaitAndStopsLaterQueries) {
    TSilentServer server;
    int wake[2];
    ASSERT_EQ(pipe2(wake, O_CLOEXEC), 0);
    const TDnsServer to{"127.0.0.1", server.port};
    // Ten minutes of waiting, ended by the wake-up as soon as the query is out.
    auto query = std::async(std::launch::async,
                            [&] { return MailResolver("example.test", to, 600000, wake[0]); });
    ASSERT_TRUE(server.Received(true));
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    EXPECT_EQ(query.get(), "");

    // The wake-up stays readable: a later query sends nothing at all.
    EXPECT_EQ(MailResolver("example.test", to, 600000, wake[0]), "");
    EXPECT_FALSE(server.Received(false));
    close(wake[0]);
    close(wake[1]);
}

}  // namespace
}  // namespace courlane
