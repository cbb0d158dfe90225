/*
 * Checks the two text forms the connection log writes: a refused-connection line or a
 * stopped-listening line, each starting with a local timestamp and UTC offset and kept to one
 * line, and the "address:port" text of an IPv4 socket address.
 */
#include "connection_log.h"

#include <gtest/gtest.h>

#include <regex>

namespace courlane {
namespace {

TEST(ConnectionLog, LineStartsWithTheLocalTimeAndItsOffsetAndStaysOneLine) {
    const TConnectionFailure failure{"127.0.0.1:40312", "fixed", "mx.example.net:25",
                                     "Socket Error #10061, refused\r\nsecond line"};
    // Two moments half a year apart, so that one of them may fall in summer time.
    for (const std::time_t when : {std::time_t{1781000000}, std::time_t{1796000000}}) {
        const std::string line = FormatConnectionFailure(when, failure);
        // The whole line must match, so the error's "\r\n" must come out as two '?' and nothing
        // may follow it.
        EXPECT_TRUE(std::regex_match(
            line,
            std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4} courlane: "
                       "refused client 127\\.0\\.0\\.1:40312, mode fixed, upstream "
                       "mx\\.example\\.net:25: Socket Error #10061, refused\\?\\?second line")))
            << line;
    }
    const std::string stopped = FormatListenStopped(1781000000, "127.0.0.1:25", "gone");
    EXPECT_NE(stopped.find(" courlane: stopped listening on 127.0.0.1:25: gone"), std::string::npos)
        << stopped;
}

TEST(ConnectionLog, AddressTextOfAnAddressAndOfNone) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(2525);
    EXPECT_EQ(AddressText(a), "127.0.0.1:2525");
    EXPECT_EQ(AddressText(sockaddr_in{}), "?");
}

}  // namespace
}  // namespace courlane
