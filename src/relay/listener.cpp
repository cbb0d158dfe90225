#include "listener.h"

#include <algorithm>
#include <thread>

#include "text_util.h"

namespace courlane {

namespace {

// Accept failures that say the listening socket itself is gone or no longer listens (bad handle
// 10009, not a socket 10038, not listening 10022, bad address 10014): every other failure
// belongs to one new connection (a network error it met, a firewall's EPERM) or to a resource
// that runs out for a while, and the next accept may well succeed.
bool IsListeningSocketError(int error) {
    return error == 10009 || error == 10038 || error == 10022 || error == 10014;
}

// Pause before the next accept after failures in a row: none after the first, then from
// 5 ms doubling up to 250 ms. A failure that lasts (descriptors used up) costs almost no
// processor time, and a client that comes once it is over waits at most 250 ms more.
std::chrono::milliseconds AcceptPause(int failuresInARow) {
    if (failuresInARow < 2) {
        return std::chrono::milliseconds(0);
    }
    const int shift = std::min(failuresInARow - 2, 6);
    return std::chrono::milliseconds(std::min(5 << shift, 250));
}

// After a failed thread start (a process limit): a short pause before the next client.
void PauseAfterResourceError() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

TTcpServer::Clock::time_point TTcpServer::LastActivity() const {
    return Clock::time_point(Clock::duration(lastActivity_.load()));
}

void TTcpServer::SetLastActivity(Clock::time_point t) {
    lastActivity_ = t.time_since_epoch().count();
}

std::string TTcpServer::ReadExact(int n) {
    SetLastActivity(Clock::now());
    return TTcpSocket::ReadExact(n);
}

void TTcpServer::Refuse(std::string_view text) {
    try {
        WriteLine("421 " + VisibleBytes(text));
    } catch (const std::exception&) {
        // the client went away first; it is closed below all the same
    }
    Disconnect();
}

TTcpServerThread::~TTcpServerThread() {
    Data.reset();
    Connection.reset();
}

void TTcpServerThread::StartStep() {
    Connection->Listener()->OpenConnection(this);
}

void TTcpServerThread::RunStep() {
    try {
        Connection->Listener()->ServeStep(this);
    } catch (const ETcpSocketError&) {
        Connection->Disconnect();
    } catch (const ETcpClosedSocket&) {
    }
    if (!Connection->IsConnected()) {
        Terminate();
    }
}

void TTcpServerThread::EndStep() {
    TTcpListener* listener = Connection->Listener();
    try {
        listener->CloseConnection(this);
    } catch (...) {
        listener->RemoveConnectionThread(this);
        throw;
    }
    listener->RemoveConnectionThread(this);
}

void TTcpListenerThread::RunStep() {
    listener_->AcceptStep(this);
}

void TTcpListenerThread::EndStep() {
    listener_->ListenEnded();
}

std::vector<TTcpServerThread*>& TTcpServerThreadList::LockList() {
    lock_.lock();
    return items_;
}

void TTcpServerThreadList::UnlockList() {
    lock_.unlock();
}

void TTcpServerThreadList::Add(TTcpServerThread* thread) {
    std::lock_guard lock(lock_);
    items_.push_back(thread);
}

bool TTcpServerThreadList::Remove(TTcpServerThread* thread) {
    std::lock_guard lock(lock_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (*it == thread) {
            items_.erase(it);
            return true;
        }
    }
    return false;
}

TTcpServerThread* TTcpServerThreadList::TakeFirst() {
    std::lock_guard lock(lock_);
    if (items_.empty()) {
        return nullptr;
    }
    TTcpServerThread* first = items_.front();
    items_.erase(items_.begin());
    return first;
}

size_t TTcpServerThreadList::Count() {
    std::lock_guard lock(lock_);
    return items_.size();
}

TTcpListener::TTcpListener() : running_(std::make_shared<TThreadCounter>()) {}

TTcpListener::~TTcpListener() {
    Shutdown();
}

void TTcpListener::Shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    idleTimer_.reset();  // no idle check while the connections are being ended
    try {
        SetActive(false);
    } catch (...) {
    }
    StopAllConnections();
    // Threads that took themselves off the list are finishing their own release.
    running_->WaitZero();
    pool_.Shutdown();
}

void TTcpListener::SetActive(bool value) {
    if (value == active_) {
        return;
    }
    if (value) {
        Activate();
    } else {
        Deactivate();
    }
    active_ = value;
}

void TTcpListener::Activate() {
    AllocateSocket(SOCK_STREAM);
    ClearWake();
    BindSocket();
    StartListening(ListenBacklog);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(SocketHandle(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        endpoint_ = uint64_t{ntohl(bound.sin_addr.s_addr)} << 16 | ntohs(bound.sin_port);
    }
    acceptErrors_ = 0;
    stopReason_.clear();
    auto* thread = new TTcpListenerThread(this);
    try {
        thread->Start();
    } catch (...) {
        delete thread;
        Disconnect();
        throw;
    }
    listenerThread_ = thread;
}

sockaddr_in TTcpListener::ListenEndpoint() const {
    const uint64_t packed = endpoint_.load();
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(static_cast<uint32_t>(packed >> 16));
    endpoint.sin_port = htons(static_cast<uint16_t>(packed & 0xffff));
    return endpoint;
}

void TTcpListener::Deactivate() {
    // The wake-up makes the blocked accept fail; the accepting thread then closes the socket.
    WakeBlocked();
    if (listenerThread_ != nullptr) {
        listenerThread_->StopAndWait();
        delete listenerThread_;
        listenerThread_ = nullptr;
    }
    Disconnect();
}

void TTcpListener::AcceptStep(TTcpListenerThread* self) {
    TSocketHandle fd;
    sockaddr_in peer{};
    do {
        socklen_t length = sizeof peer;
        fd = SocketAccept(SocketHandle(), &peer, &length);
    } while (fd == kInvalidSocket && SocketLastError() == kSockInterrupted && !WakeRequested());
    if (fd != kInvalidSocket && WakeRequested()) {
        // The wake-up's own connection (or a client that came as the listener ends).
        SocketClose(fd);
        self->Terminate();
        return;
    }
    if (fd != kInvalidSocket) {
        acceptErrors_ = 0;
        ServeAccepted(fd, peer);
        return;
    }
    const int error = SocketLayer().SaveErrno();
    if (WakeRequested()) {
        // Our own shutdown: the interrupted accept that ends the listener.
        self->Terminate();
        return;
    }
    if (IsListeningSocketError(error)) {
        stopReason_ = LogReason(ETcpSocketError(error));
        self->Terminate();
        return;
    }
    ++acceptErrors_;
    PauseAfterAcceptErrors();
}

void TTcpListener::PauseAfterAcceptErrors() {
    const auto pause = AcceptPause(acceptErrors_);
    if (pause.count() == 0) {
        return;
    }
    // Only a hang-up ends the wait early: deactivation shuts the listening socket down. A
    // waiting client would make it readable at once and the pause would be none.
    pollfd p{SocketHandle(), 0, 0};
    while (SocketPoll(&p, 1, static_cast<int>(pause.count())) == -1 &&
           SocketLastError() == kSockInterrupted && !WakeRequested()) {
    }
}

void TTcpListener::ListenEnded() {
    const bool failed = !WakeRequested();
    std::string reason = stopReason_;
    Disconnect();
    if (failed && OnListenStopped) {
        OnListenStopped(ListenEndpoint(),
                        reason.empty() ? "the accepting thread ended unexpectedly" : reason);
    }
}

void TTcpListener::ServeAccepted(TSocketHandle fd, const sockaddr_in& peer) {
    TTcpServer* connection = nullptr;
    try {
        connection = new TTcpServer(this);
    } catch (...) {
        SocketClose(fd);  // no memory for this client; the next one may fare better
        return;
    }
    connection->AttachSocket(fd, peer);
    connection->SetLastActivity(TTcpServer::Clock::now());
    connection->InTimeoutHandler = false;

    TTcpServerThread* thread = nullptr;
    try {
        if (OnCreateThread) {
            OnCreateThread(connection, thread);
        }
        if (thread == nullptr) {
            thread = new TTcpServerThread(connection);
        }
        thread->SetCounter(running_);
        thread->SetPool(&pool_);
        PrepareConnection(thread);
    } catch (...) {
        // A failing handler costs this client only; the listener goes on accepting.
        if (thread != nullptr) {
            delete thread;
        } else {
            delete connection;
        }
        return;
    }
    Threads.Add(thread);
    try {
        thread->Start();
    } catch (...) {
        // No thread could be made (a process limit): this client is closed, others go on.
        Threads.Remove(thread);
        delete thread;
        PauseAfterResourceError();
    }
}

void TTcpListener::OpenConnection(TTcpServerThread* thread) {
    if (OnConnect) {
        OnConnect(thread);
    }
}

void TTcpListener::CloseConnection(TTcpServerThread* thread) {
    if (OnDisconnect) {
        OnDisconnect(thread);
    }
}

bool TTcpListener::ServeStep(TTcpServerThread* thread) {
    if (OnExecute) {
        OnExecute(thread);
        return true;
    }
    return false;
}

void TTcpListener::PrepareConnection(TTcpServerThread*) {}

bool TTcpListener::RemoveConnectionThread(TTcpServerThread* thread) {
    bool listed = Threads.Remove(thread);
    if (listed) {
        ReleaseConnectionThread(thread);
    }
    return listed;
}

// Freeing a thread here, whoever calls, happens only after its body has ended, so no
// descriptor is closed while its thread might still use the number.
void TTcpListener::ReleaseConnectionThread(TTcpServerThread* thread) {
    if (thread->IsCurrentThread()) {
        thread->Connection->Disconnect();
        thread->SetFreeOnTerminate(true);
        return;
    }
    // Another thread owns the descriptors: wake its waits, let it close them, then free it.
    thread->Connection->WakeBlocked();
    if (thread->Data) {
        thread->Data->Wake();
    }
    thread->StopAndWait();
    delete thread;
}

void TTcpListener::StopAllConnections() {
    while (TTcpServerThread* thread = Threads.TakeFirst()) {
        ReleaseConnectionThread(thread);
    }
}

}  // namespace courlane
