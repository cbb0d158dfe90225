#include "listener.h"

#include <algorithm>
#include <cstring>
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

thread_local TTcpThread* tCurrentThread = nullptr;  // thread object of the running thread

// After a failed thread start (a process limit): a short pause before the next client.
void PauseAfterResourceError() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

void TThreadCounter::Enter() {
    std::lock_guard lock(lock_);
    ++count_;
}

void TThreadCounter::Leave() {
    std::lock_guard lock(lock_);
    if (--count_ == 0) {
        zero_.notify_all();
    }
}

void TThreadCounter::WaitZero() {
    std::unique_lock lock(lock_);
    zero_.wait(lock, [this] { return count_ == 0; });
}

// One platform thread of a pool: the body it runs, and the wake-up it parks on.
struct TThreadPool::TWorker {
    TThreadPool* pool;             // owner
    TTcpThread* body;              // body to run next; null while parked
    std::condition_variable wake;  // signalled when a body is given or the pool stops
};

TThreadPool::~TThreadPool() {
    Shutdown();
}

void TThreadPool::Run(TTcpThread* body) {
    Reap();
    {
        std::lock_guard lock(lock_);
        if (!parked_.empty()) {
            TWorker* worker = parked_.back();
            parked_.pop_back();
            worker->body = body;
            worker->wake.notify_one();
            return;
        }
        ++alive_;
    }
    auto* worker = new TWorker{this, body, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, TTcpThread::StackSize);
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, &TThreadPool::Loop, worker);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete worker;
        std::lock_guard lock(lock_);
        --alive_;
        gone_.notify_all();
        throw EGeneralError(std::string("Thread creation error: ") + std::strerror(rc));
    }
}

void* TThreadPool::Loop(void* arg) {
    auto* worker = static_cast<TWorker*>(arg);
    TThreadPool* pool = worker->pool;
    for (TTcpThread* body = worker->body; body != nullptr; body = pool->Park(worker)) {
        TTcpThread::RunBody(body);
    }
    delete worker;
    std::lock_guard lock(pool->lock_);
    pool->ended_.push_back(pthread_self());
    --pool->alive_;
    pool->gone_.notify_all();
    return nullptr;
}

TTcpThread* TThreadPool::Park(TWorker* worker) {
    std::unique_lock lock(lock_);
    if (stopping_ || parked_.size() >= static_cast<size_t>(MaxParked)) {
        return nullptr;
    }
    worker->body = nullptr;
    parked_.push_back(worker);
    worker->wake.wait_for(lock, IdleExit, [&] { return worker->body != nullptr || stopping_; });
    if (worker->body == nullptr) {
        // Still listed: Run takes a thread off the list as it gives the body.
        std::erase(parked_, worker);
    }
    return worker->body;
}

void TThreadPool::Reap() {
    std::vector<pthread_t> ended;
    {
        std::lock_guard lock(lock_);
        ended.swap(ended_);
    }
    for (pthread_t handle : ended) {
        pthread_join(handle, nullptr);
    }
}

void TThreadPool::Shutdown() {
    {
        std::unique_lock lock(lock_);
        stopping_ = true;
        for (TWorker* worker : parked_) {
            worker->wake.notify_one();
        }
        gone_.wait(lock, [this] { return alive_ == 0; });
    }
    Reap();
}

int TThreadPool::Parked() {
    std::lock_guard lock(lock_);
    return static_cast<int>(parked_.size());
}

int TThreadPool::Alive() {
    std::lock_guard lock(lock_);
    return alive_;
}

TTcpThread::~TTcpThread() {
    // A started thread is waited for by StopAndWait or frees itself; a thread object destroyed
    // while its body still runs would leave that body on freed memory.
    if (!freeOnTerminate_) {
        StopAndWait();
    }
}

bool TTcpThread::IsCurrentThread() const {
    return tCurrentThread == this;
}

void TTcpThread::Start() {
    // The body may end and free the object at once: it first waits for this lock, so that
    // nothing here touches the object after the body could have freed it.
    std::lock_guard lock(lock_);
    if (counter_) {
        counter_->Enter();
    }
    started_ = true;
    try {
        if (pool_ != nullptr) {
            pool_->Run(this);
            return;
        }
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, StackSize);
        int rc = pthread_create(&handle_, &attr, &TTcpThread::Entry, this);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            throw EGeneralError(std::string("Thread creation error: ") + std::strerror(rc));
        }
    } catch (...) {
        started_ = false;
        if (counter_) {
            counter_->Leave();
        }
        throw;
    }
}

void TTcpThread::StopAndWait() {
    Terminate();
    std::unique_lock lock(lock_);
    ended_.wait(lock, [this] { return !started_ || done_; });
    // A thread of its own has run its last line once joined; a pool's thread parks instead.
    if (started_ && pool_ == nullptr && !joined_) {
        joined_ = true;
        lock.unlock();
        pthread_join(handle_, nullptr);
    }
}

void* TTcpThread::Entry(void* self) {
    RunBody(static_cast<TTcpThread*>(self));
    return nullptr;
}

void TTcpThread::RunBody(TTcpThread* self) {
    tCurrentThread = self;
    SocketLayer().SetLastSocketError(0);  // nothing left from an earlier body on this thread
    {
        std::lock_guard wait(self->lock_);  // Start has finished with the object
    }
    try {
        self->StartStep();
        while (!self->Terminated()) {
            self->RunStep();
        }
    } catch (...) {
        // An exception ends the thread silently; its end step still runs.
    }
    try {
        self->EndStep();
    } catch (...) {
    }
    std::shared_ptr<TThreadCounter> counter = self->counter_;
    if (self->freeOnTerminate_) {
        if (self->pool_ == nullptr) {
            pthread_detach(pthread_self());
        }
        delete self;
    } else {
        // The waiter may free the object as soon as it sees done_: nothing touches it after.
        std::lock_guard lock(self->lock_);
        self->done_ = true;
        self->ended_.notify_all();
    }
    tCurrentThread = nullptr;
    if (counter) {
        counter->Leave();
    }
}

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

void TTcpListener::SetSessionTimeout(int minutes) {
    if (minutes < 0) {
        throw EGeneralError("Invliad SessionTimeout value.");
    }
    idleTimer_.reset();
    if (minutes > 0 && CreateTimer) {
        idleTimer_ = CreateTimer(SessionCheckIntervalMs, [this] { CheckSessionTimeouts(); });
    }
    sessionTimeout_ = minutes;
}

void TTcpListener::CheckSessionTimeouts(TTcpServer::Clock::time_point now) {
    if (sessionTimeout_ <= 0) {
        return;
    }
    const auto limit = std::chrono::minutes(sessionTimeout_);
    std::vector<TTcpServerThread*> expired;
    auto& list = Threads.LockList();
    try {
        for (size_t i = list.size(); i-- > 0;) {
            TTcpServerThread* thread = list[i];
            TTcpServer& connection = *thread->Connection;
            if (now - connection.LastActivity() < limit || connection.InTimeoutHandler) {
                continue;
            }
            bool keepAlive = false;
            if (OnSessionTimeout) {
                connection.InTimeoutHandler = true;
                try {
                    OnSessionTimeout(thread, keepAlive);
                } catch (...) {
                    connection.InTimeoutHandler = false;
                    throw;
                }
                connection.InTimeoutHandler = false;
            }
            if (keepAlive) {
                connection.SetLastActivity(now);
            } else {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                expired.push_back(thread);
            }
        }
    } catch (...) {
        Threads.UnlockList();
        for (TTcpServerThread* thread : expired) {
            ReleaseConnectionThread(thread);
        }
        throw;
    }
    Threads.UnlockList();
    for (TTcpServerThread* thread : expired) {
        ReleaseConnectionThread(thread);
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
