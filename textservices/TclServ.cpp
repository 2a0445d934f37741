/*
 * Links the scripted TCP service to the server and to Tcl: one part launches a listener from its
 * attributes, the other lets script commands reach running connections by slot ID.
 */
#include "textservices/TclServ.h"

#include "kernel/object/ProcessLifetime.h"
#include "tcl/TclCommandsTclServ.h"

namespace tclserv {
namespace {

class CPeerConnections : public UTclCommandsTclServ::CConnections {
public:
    void Stop(std::uint32_t slotID) override { CTclServPeer::Stop(slotID); }
    // Only posts the request; the peer's own thread logs in and reports through its hook.
    void LoginAs(std::uint32_t slotID, const std::string& login, const std::string& password) override {
        CTclServPeer::LoginAs(slotID, login, password);
    }
    void SendData(std::uint32_t slotID, const std::string& data) override { CTclServPeer::SendData(slotID, data); }
};

}  // namespace

void CServer::Start(const std::map<std::string, std::string>& attributes) {
    CTclServServer::Launch<CTclServServer>(attributes);
}

void InstallScriptCommands() {
    static CProcessLifetime<CPeerConnections> connections;
    UTclCommandsTclServ::InstallConnections(connections.Get());
}

}  // namespace tclserv
