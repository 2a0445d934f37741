#pragma once

// The Tcl-scripted TCP service, "tclserv": a listener whose every
// connection is run by a Tcl hook (see CTclServPeer).

#include <map>
#include <string>

#include "kernel/net/ServerManager.h"
#include "textservices/TclServPeer.h"
#include "textservices/TextServiceListener.h"

class CTclServServer : public CTextServiceListener<CTclServPeer, 30000> {
public:
    using CTextServiceListener::CTextServiceListener;
};

namespace tclserv {

class CServer : public UServerManager::CServer {
public:
    void Start(const std::map<std::string, std::string>& attributes) override;
};

// Gives the `::vek::tclserv::` commands the service's connections; once,
// at start-up.
void InstallScriptCommands();

}  // namespace tclserv
