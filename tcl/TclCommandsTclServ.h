#pragma once

// The scripted service's commands: scripts stop a connection, log it in as
// an account and write bytes to it, named by its slot ID. Each only posts a
// request to the connection and returns; the connection carries it out on
// its own thread after the event it may be handling.

#include <cstdint>
#include <string>

namespace UTcl {
class CInterp;
}

namespace UTclCommandsTclServ {

void Register(UTcl::CInterp& interp);

// The service's connections live above this layer: the program installs
// them at start-up. Until then no slot ID names a connection.
class CConnections {
public:
    virtual ~CConnections() = default;
    // Each posts to the connection without waiting for it; std::runtime_error
    // "Slot ID not found" when no connection of the service has the ID.
    virtual void Stop(std::uint32_t slotID) = 0;
    virtual void LoginAs(std::uint32_t slotID, const std::string& login, const std::string& password) = 0;
    virtual void SendData(std::uint32_t slotID, const std::string& data) = 0;
};

// nullptr puts back the stand-in; the connections must outlive every call.
void InstallConnections(CConnections* connections);

}  // namespace UTclCommandsTclServ
