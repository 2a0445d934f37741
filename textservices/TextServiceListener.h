#pragma once

// The listener thread of a telnet service: serves its `vek-server` element
// until the listening base gets 'squi', and starts a peer of the service
// for each accepted connection. Connections outlive it.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/net/ServerAPISimple.h"
#include "kernel/object/Broadcaster.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/Thread.h"

template <class Peer, std::uint16_t DefaultPort>
class CTextServiceListener : public CThread, public CListener {
public:
    explicit CTextServiceListener(const StringMap& attributes) : attributes_(attributes) {}

    void Run() override {
        CServerAPISimple server(this, attributes_);
        server.Run(DefaultPort);
    }

    void ListenToMessage(int message, void* parameter) override {
        if (message != CServerAPISimple::kAcceptedConnection || parameter == nullptr) return;
        auto& accepted = *static_cast<CServerAPISimple::CAcceptedConnection*>(parameter);
        StartPeer(std::move(accepted));
    }

    // Starts a listener; the thread owns it from then on.
    template <class Listener>
    static void Launch(const StringMap& attributes) {
        auto listener = std::make_unique<Listener>(attributes);
        listener->Start();
        listener.release();
    }

protected:
    virtual void StartPeer(CServerAPISimple::CAcceptedConnection socket) {
        Peer::Launch(std::make_unique<Peer>(attributes_, std::move(socket)));
    }

    const StringMap attributes_;
};
