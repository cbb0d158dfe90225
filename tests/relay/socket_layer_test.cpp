/*
 * Checks how socket error numbers become text. SocketErrorText builds the exception message from
 * the number and a table entry. LogReason builds a single-line reason for logs, and
 * CheckSocketResult decides which failed results are tolerated and which raise ETcpSocketError.
 */
#include "socket_layer.h"

#include <gtest/gtest.h>

namespace courlane {
namespace {

TEST(SocketErrorText, BuildsNumberLineBreakAndMessage) {
    // Each case pairs an error number with the exact full message, trailing spaces included;
    // numbers without a table entry, such as 12345 or 0, still get the header and line break with
    // nothing after.
    struct Case {
        int error;
        const char* text;
    } cases[] = {
        {10061, "Socket Error #10061\r\nConnection refused."},
        {10035, "Socket Error #10035\r\nOperation would block. "},
        {10066, "Socket Error #10066\r\nDirectory not empty"},
        {11001, "Socket Error #11001\r\nHost not found."},
        {12345, "Socket Error #12345\r\n"},
        {0, "Socket Error #0\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SocketErrorText(c.error), c.text) << c.error;
    }
}

TEST(SocketErrorText, ErrorExceptionCarriesNumberAndText) {
    ETcpSocketError e(10049);
    EXPECT_EQ(e.LastError, 10049);
    EXPECT_STREQ(e.what(), "Socket Error #10049\r\nCan't assign requested address.");
    const std::exception& base = e;
    // The socket error is also an ETcpException, so handlers of the general kind catch it.
    EXPECT_NE(dynamic_cast<const ETcpException*>(&base), nullptr);
}

TEST(SocketErrors, LogReasonIsOneLineWithTheNumberAndTheSystemsText) {
    for (int error : {10048, 10054, 10061, 10065, 11001}) {
        const std::string prefix = "Socket Error #" + std::to_string(error) + ", ";
        const std::string reason = LogReason(ETcpSocketError(error));
        // The reason must start with the number followed by a comma and space.
        ASSERT_EQ(reason.compare(0, prefix.size(), prefix), 0) << reason;
        EXPECT_GT(reason.size(), prefix.size()) << reason;  // the system has words for it
        // No CR or LF may remain, so the reason fits on one log line.
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    }
    // The failing call's own text wins; the message stays the one of the table.
    const ETcpSocketError lookup(11004, "its own words");
    EXPECT_EQ(LogReason(lookup), "Socket Error #11004, its own words");
    EXPECT_STREQ(lookup.what(),
                 "Socket Error #11004\r\nValid name, no data record (check DNS setup).");
    // Other failures: their message on one line.
    EXPECT_EQ(LogReason(ETcpException("first\r\nsecond\r\n")), "first, second");
}

TEST(SocketErrors, CheckSocketResultAcceptsListedErrorsAndRaisesOthers) {
    TSocketApi& api = SocketLayer();
    // A result of 0 is not a failure and returns false.
    EXPECT_FALSE(api.CheckSocketResult(0));
    api.SetLastSocketError(10058);
    // A result of -1 whose last error is in the accepted list returns true instead of raising.
    EXPECT_TRUE(api.CheckSocketResult(-1, {10058}));
    api.SetLastSocketError(10054);
    try {
        // 10054 is not in the list, so the call raises and carries that number.
        api.CheckSocketResult(-1, {10058});
        FAIL() << "no exception";
    } catch (const ETcpSocketError& e) {
        EXPECT_EQ(e.LastError, 10054);
    }
}

}  // namespace
}  // namespace courlane
