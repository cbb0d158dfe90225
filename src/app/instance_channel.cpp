#include "instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

#include "user_folders.h"

namespace courlane {

namespace {

const char kSocketName[] = "VdCourlane.sock";
const QByteArray kShowRequest = QByteArrayLiteral("show\n");  // the only request
const QByteArray kShownAnswer = QByteArrayLiteral("ok\n");    // the request was taken

}  // namespace

std::string InstanceChannelPath(const std::string& lockPath) {
    const size_t slash = lockPath.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string folder = slash == 0 ? "/" : lockPath.substr(0, slash);
    if (!IsPrivateFolder(folder))
        return {};
    return folder + "/" + kSocketName;
}

bool RequestShow(const std::string& path, std::chrono::steady_clock::time_point deadline) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Non-blocking: an instance that does not accept never holds this one past the deadline.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool taken = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ssize_t n;
        do {
            n = send(fd, kShowRequest.constData(), kShowRequest.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        // The answer comes once the instance's loop serves the channel; an instance that is
        // ending closes the channel instead, and the end of the stream comes first.
        QByteArray answer;
        while (n == kShowRequest.size() && answer.size() < kShownAnswer.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd wait{fd, POLLIN, 0};
            const int ready = poll(&wait, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buffer[8];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<int>(got));
        }
        taken = answer.startsWith(kShownAnswer);
    }
    close(fd);
    return taken;
}

TInstanceChannel::TInstanceChannel(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->bytesAvailable() < kShowRequest.size())
                    return;  // the rest is on its way
                if (client->read(kShowRequest.size()) == kShowRequest) {
                    client->write(kShownAnswer);
                    client->flush();
                    emit showRequested();
                }
                client->disconnectFromServer();  // one request per connection
            });
        }
    });
}

void TInstanceChannel::Close() {
    server_->close();
    // Requests accepted but not answered yet: their senders learn at once that this
    // instance is ending.
    for (QLocalSocket* client : server_->findChildren<QLocalSocket*>())
        client->abort();
}

bool TInstanceChannel::Listen(const std::string& path) {
    if (path.empty())
        return false;
    const QString name = QString::fromStdString(path);
    if (!server_->listen(name)) {
        if (server_->serverError() != QAbstractSocket::AddressInUseError)
            return false;
        QLocalServer::removeServer(name);  // left by an instance that died
        if (!server_->listen(name))
            return false;
    }
    chmod(path.c_str(), 0600);  // read and write are all a socket needs
    return true;
}

}  // namespace courlane
