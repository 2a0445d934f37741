#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/log/Log.h"
#include "kernel/net/ServerAPISimple.h"
#include "kernel/net/ServerManager.h"

namespace quortest {

// The owner of a test listener: greets each admitted connection and keeps
// it open while the listener runs.
class GreetingOwner : public CListener {
public:
    void ListenToMessage(int message, void* parameter) override {
        if (message != CServerAPISimple::kAcceptedConnection) return;
        auto& accepted = *static_cast<CServerAPISimple::CAcceptedConnection*>(parameter);
        accepted->Write(std::string("welcome\r\n"));
        sockets_.push_back(std::move(accepted));
    }

private:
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
// starts, as a slow name lookup of "bind-to-ip" would.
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
                GreetingOwner owner;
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
