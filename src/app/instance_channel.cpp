#include "instance_channel.h"

#include <fcntl.h>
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

bool RequestShow(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Non-blocking: an instance that does not accept never holds this one back.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ssize_t n;
        do {
            n = send(fd, kShowRequest.constData(), kShowRequest.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        sent = n == kShowRequest.size();
    }
    close(fd);
    return sent;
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
                if (client->read(kShowRequest.size()) == kShowRequest)
                    emit showRequested();
                client->abort();  // one request per connection
            });
        }
    });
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
