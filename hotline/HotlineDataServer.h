#pragma once

// The Hotline file-transfer listener: the server kind "hotlinedata" starts
// one per server element, and it starts a data peer for each admitted
// connection.

#include <cstdint>
#include <map>
#include <string>

#include "kernel/net/ServerManager.h"
#include "kernel/object/Broadcaster.h"
#include "platform/win32/Thread.h"

class CHotlineDataServer : public CThread, public CListener {
public:
    static constexpr std::uint16_t kDefaultPort = 5501;

    explicit CHotlineDataServer(const std::map<std::string, std::string>& options);

    void Run() override;
    // Message 5 of the listening base: an accepted connection.
    void ListenToMessage(int message, void* parameter) override;

private:
    const std::map<std::string, std::string> options_;
};

namespace hotline {

// The server kind "hotlinedata"; it holds no state.
class CDataServer : public UServerManager::CServer {
public:
    void Start(const std::map<std::string, std::string>& attributes) override;
};

}  // namespace hotline
