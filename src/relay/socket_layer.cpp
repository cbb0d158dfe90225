/*
 * Holds each thread's last socket error, the text table for Windows Sockets error numbers, the
 * layer's error-raising helpers and the process-wide library object. A failed call records its
 * number through SaveErrno or SetLastSocketError. RaiseSocketError then throws an ETcpSocketError
 * whose message comes from SocketErrorText and whose SystemText falls back to SystemErrorText.
 * LogReason flattens that or any other exception to one log line. SocketLayer starts the library
 * on its first call, so code that needs sockets calls it before its first socket call.
 */
#include "socket_layer.h"

#include <initializer_list>

#include "system_error_text.h"

namespace courlane {

namespace {

// Being thread_local, concurrent connections on different threads never see each other's error.
// The value starts at 0 in each thread until a failure is recorded.
thread_local int tLastError = 0;  // last socket error of this thread

// Maps a number to its fixed English text. Any number outside the table gives an empty string,
// which SocketErrorText then leaves after its line break.
const char* ErrorMessage(int error) {
    switch (error) {
        case 10004:
            return "Interrupted system call.";
        case 10009:
            return "Bad file number.";
        case 10013:
            return "Access denied.";
        case 10014:
            return "Bad address.";
        case 10022:
            return "Invalid argument.";
        case 10024:
            return "Too many open files.";
        case 10035:
            return "Operation would block. ";
        case 10036:
            return "Operation now in progress.";
        case 10037:
            return "Operation already in progress.";
        case 10038:
            return "Socket operation on non-socket.";
        case 10039:
            return "Destination address required.";
        case 10040:
            return "Message too long.";
        case 10041:
            return "Protocol wrong type for socket.";
        case 10042:
            return "Bad protocol option.";
        case 10043:
            return "Protocol not supported.";
        case 10044:
            return "Socket type not supported.";
        case 10045:
            return "Operation not supported on socket.";
        case 10046:
            return "Protocol family not supported.";
        case 10047:
            return "Address family not supported by protocol family.";
        case 10048:
            return "Address already in use.";
        case 10049:
            return "Can't assign requested address.";
        case 10050:
            return "Network is down.";
        case 10051:
            return "Network is unreachable.";
        case 10052:
            return "Net dropped connection or reset.";
        case 10053:
            return "Software caused connection abort.";
        case 10054:
            return "Connection reset by peer.";
        case 10055:
            return "No buffer space available.";
        case 10056:
            return "Socket is already connected.";
        case 10057:
            return "Socket is not connected.";
        case 10058:
            return "Cannot send or receive after socket is closed.";
        case 10059:
            return "Too many references, can't splice.";
        case 10060:
            return "Connection timed out.";
        case 10061:
            return "Connection refused.";
        case 10062:
            return "Too many levels of symbolic links.";
        case 10063:
            return "File name too long.";
        case 10064:
            return "Host is down.";
        case 10065:
            return "No route to host.";
        case 10066:
            return "Directory not empty";
        case 10067:
            return "Too many processes.";
        case 10068:
            return "Too many users.";
        case 10069:
            return "Disk Quota Exceeded.";
        case 10070:
            return "Stale NFS file handle.";
        case 10071:
            return "Too many levels of remote in path.";
        case 10091:
            return "Network subsystem is unavailable.";
        case 10092:
            return "WINSOCK DLL Version out of range.";
        case 10093:
            return "Winsock not loaded yet.";
        case 11001:
            return "Host not found.";
        case 11002:
            return "Non-authoritative response (try again or check DNS setup).";
        case 11003:
            return "Non-recoverable errors: FORMERR, REFUSED, NOTIMP.";
        case 11004:
            return "Valid name, no data record (check DNS setup).";
        default:
            return "";
    }
}

}  // namespace

// The message is built from the number alone. An empty systemText is replaced by
// SystemErrorText(error), so a caller without its own text still gets the machine's words.
ETcpSocketError::ETcpSocketError(int error, std::string systemText)
    : ETcpException(SocketErrorText(error)),
      LastError(error),
      SystemText(systemText.empty() ? SystemErrorText(error) : std::move(systemText)) {}

std::string SocketErrorText(int error) {
    // Example: 10061 gives "Socket Error #10061", CR LF and "Connection refused."; 12345 gives
    // "Socket Error #12345" and CR LF with nothing after it.
    return "Socket Error #" + std::to_string(error) + "\r\n" + ErrorMessage(error);
}

std::string LogReason(const std::exception& e) {
    // A socket error is reported by its number and the machine's text, not by what(), which would
    // carry the table's text and a line break.
    if (const auto* socketError = dynamic_cast<const ETcpSocketError*>(&e)) {
        return "Socket Error #" + std::to_string(socketError->LastError) + ", " +
               socketError->SystemText;
    }
    std::string text = e.what();
    // Each CR LF becomes ", " unless it ends the text, where it is dropped. Example: "a" CR LF "b"
    // CR LF first becomes "a, b" CR LF, then "a, b".
    for (size_t cut; (cut = text.find("\r\n")) != std::string::npos;) {
        text.replace(cut, 2, cut + 2 < text.size() ? ", " : "");
    }
    return text;
}

void RaiseSocketError(int error, std::string systemText) {
    throw ETcpSocketError(error, std::move(systemText));
}

// Throws if the platform start-up fails. Because SocketLayer holds this object in a function-local
// static, a throw leaves it unbuilt and the next SocketLayer call tries again.
TSocketApi::TSocketApi() {
    if (!SocketStartup()) {
        throw EGeneralError("Winsock Initialization Error.");
    }
}

int TSocketApi::LastSocketError() const {
    return tLastError;
}

void TSocketApi::SetLastSocketError(int error) const {
    tLastError = error;
}

// Copies SocketLastError() into this thread's slot, so LastSocketError reports it until the next
// failure is recorded.
int TSocketApi::SaveErrno() const {
    tLastError = SocketLastError();
    return tLastError;
}

// Reads the thread's recorded error, not the platform's current one, so the caller records it
// first. Example: result -1, recorded 10035 and accepted {10035} gives true; with an empty list
// the same result throws.
bool TSocketApi::CheckSocketResult(long result, std::initializer_list<int> accepted) const {
    if (result != -1) {
        return false;
    }
    int error = LastSocketError();
    for (int a : accepted) {
        if (a == error) {
            return true;
        }
    }
    RaiseSocketError(error);
}

TSocketApi& SocketLayer() {
    // A function-local static, built once on the first call even when threads race to it.
    static TSocketApi api;
    return api;
}

}  // namespace courlane
