// A listener whose serving step echoes, with a record of its events, for the listener tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "listener.h"
#include "test_support.h"

namespace courlane::test {

// Records which thread raised which event, per connection thread.
struct EventLog {
    std::mutex lock;
    std::vector<std::pair<std::string, std::thread::id>> events;
    std::map<TTcpServerThread*, std::vector<std::string>> perThread;
    void Add(const std::string& name, TTcpServerThread* t) {
        std::lock_guard g(lock);
        events.emplace_back(name, std::this_thread::get_id());
        if (t != nullptr) {
            perThread[t].push_back(name);
        }
    }
    int Count(const std::string& name) {
        std::lock_guard g(lock);
        int n = 0;
        for (auto& e : events) {
            n += e.first == name;
        }
        return n;
    }
};

// A listener on 127.0.0.1 whose serving step echoes what the client sends.
struct EchoListener {
    EventLog log;
    std::unique_ptr<TTcpListener> listener = std::make_unique<TTcpListener>();
    EchoListener() {
        listener->BoundIP = "127.0.0.1";
        listener->OnCreateThread = [this](TTcpServer*, TTcpServerThread*&) {
            log.Add("create", nullptr);
        };
        listener->OnConnect = [this](TTcpServerThread* t) { log.Add("connect", t); };
        listener->OnDisconnect = [this](TTcpServerThread* t) { log.Add("disconnect", t); };
        listener->OnExecute = [](TTcpServerThread* t) {
            TTcpServer& c = *t->Connection;
            if (c.WaitReadable(-1)) {
                c.Write(c.ReadAvailable());
            }
        };
    }
    int Port() const { return test::LocalPort(listener->SocketHandle()); }
};

}  // namespace courlane::test
