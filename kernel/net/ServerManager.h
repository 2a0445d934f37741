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
// Starts one server as part of the current reload of "server".
void CreateServer(const std::map<std::string, std::string>& attributes);
// Stops every listener, waits until their ports are free (one second at
// least), then starts one server per element in file order. An element
// whose server cannot be created (an unknown protocol) ends the starting:
// the elements after it are not started. A listener that cannot listen
// keeps no later one from starting. All failures, the listeners' own
// included, are thrown together at the end.
void StartServers(const CXMLSimple::Entries& configuration);

// The listeners' side. A listener belongs to the reload of "server" that
// started it, which rides in its options (GetReloadOf); it gives that
// generation with each report, and a report of an older reload counts for
// no later one.
std::uint32_t GetReloadOf(const std::map<std::string, std::string>& options);
// Each listener reports once how its start went: listening (its slot
// exists) or failed, with the reason. False from ReportListening: a later
// reload has begun, whose stop may have gone out before the slot existed,
// so the listener must stop by itself.
bool ReportListening(std::uint32_t generation);
void ReportStartFailure(std::uint32_t generation, const std::string& name, const std::string& error);
// A listener is about to take its port, and later has let it go. Opening
// answers false when a later reload has begun: the listener must not open.
// A listener that closes only after a later reload could not start one of
// its own (say, it waited for the kernel while the kernel waited for it to
// stop) asks for a restart, so its port does not stay closed.
bool ReportListenerOpening(std::uint32_t generation);
void ReportListenerClosed(std::uint32_t generation);
// A listener failed while serving: one of the current reload asks for a
// restart; an older one's is left to the reload that replaced it.
void ReportServingFailure(std::uint32_t generation);
// Asks for one reload of "server", merged with any still pending, and later
// each time a little later while listeners keep failing. Returns at once:
// a later restart waits on a thread of the registry's own.
void RequestRestart();

// How long StartServers waits for old listeners to go and new ones to
// report (tests shorten them).
void SetWaitLimitsForTesting(std::uint32_t stopMilliseconds, std::uint32_t startMilliseconds);
// Forgets earlier restarts, so the next one comes at once.
void ForgetRestartsForTesting();

}  // namespace UServerManager
