#include "hotline/HotlineDataServer.h"

#include <memory>

#include "kernel/log/Log.h"
#include "kernel/net/ServerAPISimple.h"

CHotlineDataServer::CHotlineDataServer(const std::map<std::string, std::string>& options) : options_(options) {}

void CHotlineDataServer::Run() {
    CServerAPISimple server(this, options_);
    server.Run(kDefaultPort);
}

// The connection is left to the listening base, which closes it.
void CHotlineDataServer::ListenToMessage(int message, void*) {
    if (message != CServerAPISimple::kAcceptedConnection) return;
    ULog::LogMessage(ULog::kLevelDebug, "File transfer connection closed: no transfers are served");
}

namespace hotline {

void CDataServer::Start(const std::map<std::string, std::string>& attributes) {
    auto listener = std::make_unique<CHotlineDataServer>(attributes);
    listener->Start();
    // Started: the thread owns the listener and frees it when it ends.
    listener.release();
}

}  // namespace hotline
