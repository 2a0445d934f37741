#pragma once

// The Tcl shell over telnet, "tclsh": after the telnet login, every line is
// evaluated in the server's interpreter on the kernel thread and the result
// or the error written back. Only accounts holding "tcl-shell" get in.

#include <map>
#include <memory>
#include <string>

#include "kernel/net/ServerManager.h"
#include "textservices/TelnetPeer.h"
#include "textservices/TextServiceListener.h"

class CTclShPeer : public CTelnetPeer {
public:
    using CTelnetPeer::CTelnetPeer;

    // The line written for a slot message; empty for none.
    static std::string NotificationOf(const CSlotMessage& message);
    static std::string Banner();

protected:
    void LogIn(const std::string& login, const std::string& password) override;
    void HandleLine(const std::string& line) override;
    void HandleSlotMessage(const CSlotMessage& message) override;
};

class CTclShServer : public CTextServiceListener<CTclShPeer, 4242> {
public:
    using CTextServiceListener::CTextServiceListener;

protected:
    void StartPeer(CServerAPISimple::CAcceptedConnection socket) override;
};

namespace tclsh {

class CServer : public UServerManager::CServer {
public:
    void Start(const std::map<std::string, std::string>& attributes) override;
};

}  // namespace tclsh
