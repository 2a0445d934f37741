/*
 * Runs the accept loop on a thread of its own and passes each accepted connection to a peer with
 * another thread, so a long transfer does not hold up the next client.
 */
#include "hotline/HotlineDataServer.h"

#include <memory>

#include "hotline/HotlineDataPeer.h"
#include "kernel/net/ServerAPISimple.h"

CHotlineDataServer::CHotlineDataServer(const std::map<std::string, std::string>& options) : options_(options) {}

void CHotlineDataServer::Run() {
    CServerAPISimple server(this, options_);
    server.Run(kDefaultPort);
}

void CHotlineDataServer::ListenToMessage(int message, void* parameter) {
    if (message != CServerAPISimple::kAcceptedConnection || parameter == nullptr) return;
    auto& accepted = *static_cast<CServerAPISimple::CAcceptedConnection*>(parameter);
    UHotline::CHotlineDataPeer::Launch(std::make_unique<UHotline::CHotlineDataPeer>(options_, std::move(accepted)));
}

namespace hotline {

void CDataServer::Start(const std::map<std::string, std::string>& attributes) {
    // Still owned here while Start runs, so a throw from it frees the listener.
    auto listener = std::make_unique<CHotlineDataServer>(attributes);
    listener->Start();
    // Started: the thread owns the listener and frees it when it ends.
    listener.release();
}

}  // namespace hotline
