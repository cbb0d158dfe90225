// Threaded TCP listener: one accepting thread and one thread per accepted connection, each run
// on a platform thread of the listener's pool.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tcp.h"
#include "thread_pool.h"

namespace courlane {

class TTcpListener;
class TTcpServerThread;

// One accepted connection.
class TTcpServer : public TTcpSocket {
public:
    using Clock = std::chrono::system_clock;

    explicit TTcpServer(TTcpListener* listener) : listener_(listener) {}
    // The listener that accepted it.
    TTcpListener* Listener() const { return listener_; }
    // Takes over an accepted socket and the client's address, as accept gave them.
    void AttachSocket(TSocketHandle fd, const sockaddr_in& peer) {
        SetHandle(fd);
        peer_ = peer;
    }
    // The client's address and port, kept from the accept: still known once the client has gone.
    const sockaddr_in& PeerAddress() const { return peer_; }
    // Time of the last read from the client.
    Clock::time_point LastActivity() const;
    // Sets the time of the last read.
    void SetLastActivity(Clock::time_point t);
    // Stamps LastActivity, then reads as TTcpSocket does.
    std::string ReadExact(int n) override;
    // Refuses the client: the SMTP reply "421 " and the text (control bytes written as "?"),
    // then the close; a client that has already gone is closed all the same.
    void Refuse(std::string_view text);

    std::atomic<bool> InTimeoutHandler{false};  // true while OnSessionTimeout runs for it

private:
    TTcpListener* listener_;                   // accepting listener
    sockaddr_in peer_{};                       // the client's address from the accept
    std::atomic<Clock::rep> lastActivity_{0};  // LastActivity, shared with the idle check
};

// Per-connection object attached by the serving code, freed with its thread.
class TThreadData {
public:
    virtual ~TThreadData() = default;
    // Called from another thread that ends the connection: wakes every blocking wait of this data.
    virtual void Wake() {}
};

// The thread serving one accepted connection.
class TTcpServerThread : public TTcpThread {
public:
    // Created suspended; takes ownership of the connection.
    explicit TTcpServerThread(TTcpServer* connection) : Connection(connection) {}
    ~TTcpServerThread() override;

    std::unique_ptr<TThreadData> Data;       // what the serving code attaches
    std::unique_ptr<TTcpServer> Connection;  // the connection served

protected:
    // Opens the connection through the listener (OnConnect).
    void StartStep() override;
    // One serving step; stops once the connection is closed.
    void RunStep() override;
    // OnDisconnect, then leaves the listener's list.
    void EndStep() override;
};

// The accepting thread of a listener.
class TTcpListenerThread : public TTcpThread {
public:
    explicit TTcpListenerThread(TTcpListener* listener) : listener_(listener) {}

protected:
    // Accepts one connection.
    void RunStep() override;
    // Closes the listening socket.
    void EndStep() override;

private:
    TTcpListener* listener_;  // owner
};

// The connection threads of a listener, guarded by their own lock.
class TTcpServerThreadList {
public:
    // Locks and gives the list.
    std::vector<TTcpServerThread*>& LockList();
    // Unlocks.
    void UnlockList();
    // Appends under the lock.
    void Add(TTcpServerThread* thread);
    // Removes under the lock; true if it was there.
    bool Remove(TTcpServerThread* thread);
    // Takes the first entry off, or gives null when empty.
    TTcpServerThread* TakeFirst();
    // Number of entries.
    size_t Count();

private:
    std::recursive_mutex lock_;             // the list's own lock
    std::vector<TTcpServerThread*> items_;  // connection threads
};

// A repeating timer made by the listener's owner; destroying it stops it.
class TIdleTimer {
public:
    virtual ~TIdleTimer() = default;
};

// Listens on BoundIP:Port and serves every accepted connection in a thread of its own.
class TTcpListener : public TTcp {
public:
    // Makes a timer that calls tick every intervalMs on the owner's thread (the user-interface
    // thread of the program), until the timer is destroyed.
    using TimerFactory =
        std::function<std::unique_ptr<TIdleTimer>(int intervalMs, std::function<void()> tick)>;
    using CreateThreadEvent = std::function<void(TTcpServer* conn, TTcpServerThread*& thread)>;
    using ServerEvent = std::function<void(TTcpServerThread*)>;
    using TimeoutEvent = std::function<void(TTcpServerThread*, bool& keepAlive)>;
    using ListenStoppedEvent =
        std::function<void(const sockaddr_in& endpoint, const std::string& reason)>;

    // Interval of the idle-check timer while SessionTimeout > 0.
    static constexpr int SessionCheckIntervalMs = 50000;
    // Backlog of the listening socket: the system's maximum. With a short queue, a burst of
    // clients overflows it while the accepting thread starts threads, and each dropped
    // connection attempt stalls its client for a second or more.
    static constexpr int ListenBacklog = SOMAXCONN;

    TTcpListener();
    // Deactivates, closes every open connection and waits for every thread.
    ~TTcpListener() override;

    // Whether it listens.
    bool Active() const { return active_; }
    // The address and port bound at the last activation; all zero before the first.
    sockaddr_in ListenEndpoint() const;
    // Activates (raising the bind and listen errors) or deactivates; open connections stay.
    void SetActive(bool value);
    // Idle limit in minutes; 0 for none.
    int SessionTimeout() const { return sessionTimeout_; }
    // Sets the idle limit; a negative value raises and keeps the old one. Any other value
    // replaces the idle-check timer: none for 0, one from CreateTimer for a positive value.
    void SetSessionTimeout(int minutes);
    // Ends idle connections (the owner's timer calls it); now is injectable for tests.
    void CheckSessionTimeouts(TTcpServer::Clock::time_point now = TTcpServer::Clock::now());

    CreateThreadEvent OnCreateThread;  // accepting thread, once per accepted connection
    ServerEvent OnConnect;             // connection thread, first thing it does
    ServerEvent OnExecute;             // connection thread, every step of the base ServeStep
    ServerEvent OnDisconnect;          // connection thread, as its end step begins
    TimeoutEvent OnSessionTimeout;     // caller of CheckSessionTimeouts, list locked
    TimerFactory CreateTimer;          // makes the idle-check timer; none: no automatic check
    // Accepting thread, once, when listening ends for a reason of its own while Active (the
    // listening socket failed): the endpoint it listened on, and why in one line.
    // Deactivation never raises it.
    ListenStoppedEvent OnListenStopped;

    TTcpServerThreadList Threads;  // open connection threads

    // Connection start in its thread; raises OnConnect.
    virtual void OpenConnection(TTcpServerThread* thread);
    // Connection end in its thread; raises OnDisconnect.
    virtual void CloseConnection(TTcpServerThread* thread);
    // One serving step; raises OnExecute and tells whether it is assigned.
    virtual bool ServeStep(TTcpServerThread* thread);
    // Accepting thread, before the connection thread starts; nothing here.
    virtual void PrepareConnection(TTcpServerThread* thread);
    // Takes the thread off the list and releases it if it was there.
    bool RemoveConnectionThread(TTcpServerThread* thread);
    // Closes its connection; frees it at its end (its own thread) or stops, waits and frees it.
    void ReleaseConnectionThread(TTcpServerThread* thread);
    // Releases every listed thread, one at a time.
    void StopAllConnections();
    // Platform threads that run the connection threads.
    TThreadPool& Pool() { return pool_; }

protected:
    // Shared by the destructors: deactivate, release every thread, wait for the rest.
    void Shutdown();

private:
    friend class TTcpListenerThread;
    // Binds, listens and starts the accepting thread.
    void Activate();
    // Ends the accepting thread.
    void Deactivate();
    // Accepts one connection and starts its thread; after a failed accept, pauses when the
    // failures repeat, and ends the accepting thread when the listening socket itself failed.
    void AcceptStep(TTcpListenerThread* self);
    // Serves one accepted descriptor: connection object, OnCreateThread, its thread.
    void ServeAccepted(TSocketHandle fd, const sockaddr_in& peer);
    // Waits before the next accept after failures in a row; ends early on deactivation.
    void PauseAfterAcceptErrors();
    // The accepting thread's end: raises OnListenStopped unless deactivation ended it.
    void ListenEnded();

    bool active_ = false;                           // Active
    int sessionTimeout_ = 0;                        // SessionTimeout
    std::unique_ptr<TIdleTimer> idleTimer_;         // runs CheckSessionTimeouts while set
    TTcpListenerThread* listenerThread_ = nullptr;  // accepting thread while active
    std::shared_ptr<TThreadCounter> running_;       // connection threads still running
    TThreadPool pool_;                              // platform threads of the connections
    bool shutDown_ = false;                         // Shutdown has run
    std::atomic<uint64_t> endpoint_{0};             // ListenEndpoint: address << 16 | port
    int acceptErrors_ = 0;                          // accepting thread: failed accepts in a row
    std::string stopReason_;  // accepting thread: why listening ended, if it failed
};

}  // namespace courlane
