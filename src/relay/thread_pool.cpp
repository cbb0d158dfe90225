#include "thread_pool.h"

#include <cstring>

#include "socket_layer.h"

namespace courlane {

namespace {

thread_local TTcpThread* tCurrentThread = nullptr;  // thread object of the running thread

// Starts a platform thread on body(arg) with the stack size of every thread here; 0, or the
// system's error number.
int StartPlatformThread(pthread_t& handle, void* (*body)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, TTcpThread::StackSize);
    const int rc = pthread_create(&handle, &attr, body, arg);
    pthread_attr_destroy(&attr);
    return rc;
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
    pthread_t handle;
    const int rc = StartPlatformThread(handle, &TThreadPool::Loop, worker);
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
        const int rc = StartPlatformThread(handle_, &TTcpThread::Entry, this);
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

}  // namespace courlane
