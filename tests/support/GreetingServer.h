#pragma once

#include <atomic>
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

// A server kind of the tests' own, default port 1: each Start runs one
// greeting listener on a thread of its own. `running` counts them.
class GreetingKind : public UServerManager::CServer {
public:
    std::atomic<int> running{0};
    void Start(const std::map<std::string, std::string>& attributes) override {
        ++running;
        std::thread([this, attributes] {
            try {
                GreetingOwner owner;
                CServerAPISimple server(&owner, attributes);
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
