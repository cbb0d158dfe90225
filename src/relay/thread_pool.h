// Threads that run a body in three steps, and the pool of platform threads that runs them one
// after another, so that short bodies do not each create and end a thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace courlane {

class TTcpThread;

// Counts running threads so that their owner can wait until the last one has finished.
class TThreadCounter {
public:
    // One more thread runs.
    void Enter();
    // A thread has finished.
    void Leave();
    // Waits until no counted thread runs.
    void WaitZero();

private:
    std::mutex lock_;               // guards count_
    std::condition_variable zero_;  // signalled when count_ drops to 0
    int count_ = 0;                 // running threads
};

// Platform threads that run thread bodies one after another: a thread whose body has ended
// parks for the next one, so that short connections do not each create and end a thread.
class TThreadPool {
public:
    // Threads kept parked at most: room for a burst of parallel clients; the rest end.
    static constexpr int MaxParked = 16;
    // A parked thread ends after this long without a body: an idle program soon has none.
    static constexpr std::chrono::milliseconds IdleExit{1000};

    TThreadPool() = default;
    // Shutdown.
    ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    // Runs the body on a parked thread or a new one; raises EGeneralError if none can be made.
    void Run(TTcpThread* body);
    // Ends the parked threads and joins every thread of the pool; bodies must have ended.
    void Shutdown();
    // Threads parked now.
    int Parked();
    // Threads of the pool alive now, parked or running a body.
    int Alive();

private:
    struct TWorker;
    // Body of a platform thread of the pool.
    static void* Loop(void* worker);
    // Parks a thread whose body ended; gives its next body, or null when it must end.
    TTcpThread* Park(TWorker* worker);
    // Joins the threads that have ended.
    void Reap();

    std::mutex lock_;               // guards every member below
    std::condition_variable gone_;  // signalled when a thread of the pool ends
    std::vector<TWorker*> parked_;  // parked threads, the last parked at the back
    std::vector<pthread_t> ended_;  // ended threads not joined yet
    int alive_ = 0;                 // threads started and not ended
    bool stopping_ = false;         // Shutdown has begun: no thread parks any more
};

// A platform thread run in three steps: StartStep once, RunStep until stopped, EndStep once.
class TTcpThread {
public:
    TTcpThread() = default;
    virtual ~TTcpThread();
    TTcpThread(const TTcpThread&) = delete;
    TTcpThread& operator=(const TTcpThread&) = delete;

    // Stack reserved per thread; only touched pages cost memory, and a small reservation keeps
    // huge pages off the stacks.
    static constexpr size_t StackSize = 256 * 1024;

    // Starts the thread created suspended; raises EGeneralError when the platform refuses.
    void Start();
    // Sets the stop flag and waits until the body has ended; never from the thread itself.
    virtual void StopAndWait();
    // Sets the stop flag.
    void Terminate() { terminated_ = true; }
    // True once the stop flag is set.
    bool Terminated() const { return terminated_.load(); }
    // Makes the thread free itself when it ends; only the thread itself calls this.
    void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
    // True when called from this very thread.
    bool IsCurrentThread() const;
    // Counter entered while the thread runs.
    void SetCounter(std::shared_ptr<TThreadCounter> counter) { counter_ = std::move(counter); }
    // Pool whose platform threads run the body; none: a platform thread of its own.
    void SetPool(TThreadPool* pool) { pool_ = pool; }

protected:
    // First step; empty by default.
    virtual void StartStep() {}
    // Repeated step.
    virtual void RunStep() = 0;
    // Last step, run however the others ended; empty by default.
    virtual void EndStep() {}

private:
    friend class TThreadPool;
    // Body of a platform thread of its own.
    static void* Entry(void* self);
    // Runs the three steps on the calling platform thread, then frees or marks it ended.
    static void RunBody(TTcpThread* self);

    std::mutex lock_;                          // guards the flags; Start holds it, body waits
    std::condition_variable ended_;            // signalled when the body has ended
    pthread_t handle_{};                       // platform thread of its own, without a pool
    TThreadPool* pool_ = nullptr;              // pool running the body, if any
    bool started_ = false;                     // Start succeeded
    bool done_ = false;                        // the body has ended
    bool joined_ = false;                      // StopAndWait has joined its own thread
    std::atomic<bool> terminated_{false};      // stop flag
    bool freeOnTerminate_ = false;             // delete itself at the end
    std::shared_ptr<TThreadCounter> counter_;  // owner's count of running threads
};

}  // namespace courlane
