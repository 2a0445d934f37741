#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/log/Log.h"
#include "kernel/net/ServerAPISimple.h"
#include "kernel/net/ServerManager.h"

namespace quortest {

// Holds the listeners of the option "hold-connections" in their owner,
// before each greeting, until a test opens it (ten seconds at most).
class GreetingGate {
public:
    static GreetingGate& Instance() {
        static GreetingGate* const gate = new GreetingGate();  // outlives the listener threads
        return *gate;
    }
    void Close() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = false;
        held_ = 0;
    }
    void Open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> hold(lock_);
        ++held_;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(10), [this] { return open_; });
    }
    // True once a connection waits at the gate (or passed it).
    bool WaitForHeld(int count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return held_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = true;
    int held_ = 0;
};

// The owner of a test listener: greets each admitted connection and keeps
// it open while the listener runs.
class GreetingOwner : public CListener {
public:
    explicit GreetingOwner(bool hold = false) : hold_(hold) {}
    void ListenToMessage(int message, void* parameter) override {
        if (message != CServerAPISimple::kAcceptedConnection) return;
        auto& accepted = *static_cast<CServerAPISimple::CAcceptedConnection*>(parameter);
        if (hold_) GreetingGate::Instance().Pass();
        accepted->Write(std::string("welcome\r\n"));
        sockets_.push_back(std::move(accepted));
    }

private:
    bool hold_;
    std::vector<CServerAPISimple::CAcceptedConnection> sockets_;
};

// With the option "fail-on-connection", the listener closes its own
// listening socket once it has taken a connection, so its next wait fails
// as a broken socket's would.
class GreetingListener : public CServerAPISimple {
public:
    using CServerAPISimple::CServerAPISimple;
    void ListenToMessage(int message, void* parameter) override {
        CServerAPISimple::ListenToMessage(message, parameter);
        if (message == CTCPSocketInt::kConnectionPending && options_.count("fail-on-connection") != 0)
            GetListeningSocket().Close(true);
    }
};

// A server kind of the tests' own, default port 1: each Start runs one
// greeting listener on a thread of its own. `running` counts them. The
// option "start-delay" (milliseconds) holds the thread before its listener
// starts, as a slow name lookup of "bind-to-ip" would; "hold-connections"
// holds each connection at the GreetingGate.
class GreetingKind : public UServerManager::CServer {
public:
    std::atomic<int> running{0};
    void Start(const std::map<std::string, std::string>& attributes) override {
        ++running;
        std::thread([this, attributes] {
            try {
                const auto delay = attributes.find("start-delay");
                if (delay != attributes.end())
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(delay->second)));
                GreetingOwner owner(attributes.count("hold-connections") != 0);
                GreetingListener server(&owner, attributes);
                server.Run(1);
            } catch (const std::exception& error) {
                ULog::LogMessage(ULog::kLevelDebug, error.what());
            }
            ULog::ClearThreadName();
            --running;
        }).detach();
    }
};

}  // namespace quortest
