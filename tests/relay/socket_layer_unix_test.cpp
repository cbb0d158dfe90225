// The errno and resolver tables of Linux, and the C library's texts for them.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "socket_layer.h"

namespace courlane {
namespace {

TEST(SocketErrors, ErrnoAndLookupFailuresMapToWindowsNumbers) {
    struct Case {
        int from;
        int to;
    } errnos[] = {{EINTR, 10004},        {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049},
                  {ECONNRESET, 10054},   {EPIPE, 10058},      {ESHUTDOWN, 10058},
                  {ECONNREFUSED, 10061}, {EAGAIN, 10035},     {ENOENT, ENOENT}};
    for (const auto& c : errnos) {
        EXPECT_EQ(WinsockErrorFromErrno(c.from), c.to) << c.from;
    }
    EXPECT_EQ(WinsockErrorFromGai(EAI_NONAME, 0), 11001);
    EXPECT_EQ(WinsockErrorFromGai(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(WinsockErrorFromGai(EAI_FAIL, 0), 11003);
    EXPECT_EQ(WinsockErrorFromGai(EAI_NODATA, 0), 11004);
    EXPECT_EQ(WinsockErrorFromGai(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(SocketErrors, LogReasonGivesTheNumberAndTheSystemsOwnText) {
    struct Case {
        int error;
        const char* reason;
    } cases[] = {
        {10061, "Socket Error #10061, Connection refused"},
        {10065, "Socket Error #10065, No route to host"},
        {10058, "Socket Error #10058, Broken pipe"},
        {11001, "Socket Error #11001, Name or service not known"},
        {11002, "Socket Error #11002, Temporary failure in name resolution"},
        {11004, "Socket Error #11004, No address associated with hostname"},
        {ENOENT, "Socket Error #2, No such file or directory"},  // keeps its own number
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogReason(ETcpSocketError(c.error)), c.reason) << c.error;
    }
    // The failing call's own text wins; the message stays the one of the table.
    const ETcpSocketError lookup(11004, gai_strerror(EAI_ADDRFAMILY));
    EXPECT_EQ(LogReason(lookup), "Socket Error #11004, Address family for hostname not supported");
    EXPECT_STREQ(lookup.what(),
                 "Socket Error #11004\r\nValid name, no data record (check DNS setup).");
    // Other failures: their message on one line.
    EXPECT_EQ(LogReason(ETcpException("first\r\nsecond\r\n")), "first, second");
}

}  // namespace
}  // namespace courlane
