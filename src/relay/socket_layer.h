// Socket library start-up, Windows Sockets error numbers and texts, and the layer's exceptions.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>

#include "socket_sys.h"

namespace courlane {

// Base of every exception the connection layer raises; what() is the message.
class ETcpException : public std::exception {
public:
    explicit ETcpException(std::string message) : message_(std::move(message)) {}
    // The message text.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;  // text given at construction
};

// A failed socket call; the message is SocketErrorText(LastError).
class ETcpSocketError : public ETcpException {
public:
    // The system's text is SystemErrorText(error) unless the failing call gave its own.
    explicit ETcpSocketError(int error, std::string systemText = {});
    int LastError;           // Windows Sockets error number
    std::string SystemText;  // the machine's own words for it (strerror, gai_strerror)
};

// A bind refused because another socket holds the address and port.
class ETcpAddressInUse : public ETcpException {
public:
    ETcpAddressInUse()
        : ETcpException("Could not bind socket. Address and port are already in use.") {}
};

// A write on a closed connection.
class ETcpClosedSocket : public ETcpException {
    using ETcpException::ETcpException;
};

// No socket could be created.
class ETcpInvalidSocket : public ETcpException {
    using ETcpException::ETcpException;
};

// Connect on a connection that is already open.
class ETcpAlreadyConnected : public ETcpException {
    using ETcpException::ETcpException;
};

// A value outside its allowed range (a port outside 0 to 65535, too many local addresses).
class ERangeError : public std::exception {
public:
    // The fixed text of a range failure.
    const char* what() const noexcept override { return "Range check error"; }
};

// A plain failure with a message ("Not enough data in buffer.", ...).
class EGeneralError : public std::exception {
public:
    explicit EGeneralError(std::string message) : message_(std::move(message)) {}
    // The message text.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;  // text given at construction
};

// "Socket Error #<n>" CR LF and the message of n; nothing after CR LF for an unknown n.
std::string SocketErrorText(int error);

// One line for a log: "Socket Error #<n>, " and the system's text for a failed socket call,
// else the message with its line breaks made ", ".
std::string LogReason(const std::exception& e);

// Raises ETcpSocketError for the given number, with the failing call's own text if it gave one.
[[noreturn]] void RaiseSocketError(int error, std::string systemText = {});

// The process-wide socket library: started once, keeps no state but the per-thread last error.
class TSocketApi {
public:
    // Starts the library: Windows Sockets, or on Linux SIGPIPE ignored (sends use MSG_NOSIGNAL
    // as well).
    TSocketApi();
    // Last error of the calling thread, as a Windows Sockets number.
    int LastSocketError() const;
    // Records the calling thread's last error.
    void SetLastSocketError(int error) const;
    // Records the error of the last failed socket call as the calling thread's last error and
    // returns its number.
    int SaveErrno() const;
    // Result check: false when result is not -1; true when the last error is accepted;
    // otherwise raises ETcpSocketError.
    bool CheckSocketResult(long result, std::initializer_list<int> accepted = {}) const;
};

// The global socket library, started on first use.
TSocketApi& SocketLayer();

}  // namespace courlane
