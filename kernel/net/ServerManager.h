#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kernel/core/Reloader.h"

// The protocol servers by name, and the reloader "server" that makes the
// running listeners match the `vek-server` elements.
namespace UServerManager {

// A server kind: Start creates and starts its listener thread with a copy
// of one element's attributes and returns at once. Kinds live until exit.
class CServer {
public:
    virtual void Start(const std::map<std::string, std::string>& attributes) = 0;

protected:
    ~CServer() = default;
};

class CReloadServers : public CReloader {
public:
    CReloadServers();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Creates the reloader "server". The protocol subsystems register their
// kinds with RegisterProtocol from their own start-up, before the first
// reload.
void Init();
// A second kind under one name replaces the first.
void RegisterProtocol(const std::string& name, CServer* kind);
void CreateServer(const std::map<std::string, std::string>& attributes);
// Stops every listener, waits until their ports are free (one second at
// least), then starts one server per element in file order. A server that
// cannot start does not keep the later ones from starting; all failures,
// the listeners' own included, are thrown together at the end.
void StartServers(const CXMLSimple::Entries& configuration);

// The listeners' side. Each listener that Start created reports once how
// its start went: listening (its slot exists) or failed, with the reason.
void ReportListening(const std::string& name);
void ReportStartFailure(const std::string& name, const std::string& error);
// A listening socket holds its port, and later has let it go. Opened gives
// the reload of "server" the listener belongs to, for Closed: a listener
// that closes only after a later reload could not start one of its own
// (say, it waited for the kernel while the kernel waited for it to stop)
// asks for a restart, so its port does not stay closed.
std::uint32_t ReportListenerOpened();
void ReportListenerClosed(std::uint32_t generation);
// After a listener failed while serving: asks for one reload of "server",
// merged with any still pending, and later each time a little later while
// listeners keep failing.
void RequestRestart();

// How long StartServers waits for old listeners to go and new ones to
// report (tests shorten them).
void SetWaitLimitsForTesting(std::uint32_t stopMilliseconds, std::uint32_t startMilliseconds);
// Forgets earlier restarts, so the next one comes at once.
void ForgetRestartsForTesting();

}  // namespace UServerManager
