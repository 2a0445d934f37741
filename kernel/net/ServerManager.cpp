#include "kernel/net/ServerManager.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/net/ServerAPISimple.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"

namespace UServerManager {
namespace {

const char* const kProtocol = "protocol";
const char* const kPort = "port";

// Restarts asked by failing listeners come no faster than this, doubling
// while the failures go on.
constexpr std::uint32_t kLongestRestartDelay = 60;
// A failure this long after the last restart starts the delays afresh.
constexpr std::uint64_t kCalmMilliseconds = 120 * 1000;

// Filled at start-up and read by reloads, all on the kernel thread.
std::map<std::string, CServer*>& Protocols() {
    static std::map<std::string, CServer*> protocols;
    return protocols;
}

// What the listeners report, from their threads.
struct ListenerState {
    const std::unique_ptr<CCriticalSectionInt> lock = UPlatform::NewCriticalSection();
    const std::unique_ptr<CEventInt> changed = UPlatform::NewEvent();
    int open = 0;         // listening sockets
    int awaited = 0;      // started listeners that have not reported yet
    std::vector<std::string> failures;
    std::uint32_t generation = 0;  // counts the reloads of "server"
    bool startFailed = false;      // a listener of this reload could not start
    bool restartPending = false;
    std::uint64_t lastRestart = 0;
    std::uint32_t restartDelay = 0;
    std::uint32_t stopWait = 5000;
    std::uint32_t startWait = 10000;
};

ListenerState& State() {
    static CProcessLifetime<ListenerState> state;  // outlives every listener thread
    return *state;
}

void LogKernel(std::uint8_t level, const std::string& message) {
    ULog::Log(ULog::kFacilityKernel, level, "kernel", message);
}

// Waits until done() holds, under the lock, or the time is up.
template <class Done>
bool WaitFor(std::uint32_t milliseconds, Done done) {
    ListenerState& state = State();
    const std::uint64_t deadline = UPlatform::GetMilliseconds() + milliseconds;
    for (;;) {
        {
            CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
            if (done(state)) return true;
        }
        const std::uint64_t now = UPlatform::GetMilliseconds();
        if (now >= deadline) return false;
        state.changed->Wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, 100)));
    }
}

void StopListeners() {
    LogKernel(ULog::kLevelDebug, "Stopping currently running servers");
    USlotManager::BroadcastMessageToType(kSlotTypeServer, CSlotMessage(kMsgStop, 0, ""));
    UPlatform::Sleep(1);
    // A listener that is slow to close would keep its port from the new one.
    ListenerState& state = State();
    if (!WaitFor(state.stopWait, [](ListenerState& s) { return s.open == 0; }))
        LogKernel(ULog::kLevelWarning, "Some servers did not stop in time");
}

}  // namespace

CReloadServers::CReloadServers() : CReloader("server") {}

void CReloadServers::Reload(const CXMLSimple::Entries& configuration) { StartServers(configuration); }

void Init() {
    static std::unique_ptr<CReloadServers> reloader;
    reloader = std::make_unique<CReloadServers>();
}

void RegisterProtocol(const std::string& name, CServer* kind) { Protocols()[name] = kind; }

void CreateServer(const std::map<std::string, std::string>& attributes) {
    const auto protocol = attributes.find(kProtocol);
    Check<std::invalid_argument>(CheckLevel(protocol == attributes.end()), QUOR_WHERE,
                                 "Server defined without a protocol attribute");
    const auto kind = Protocols().find(protocol->second);
    Check<std::runtime_error>(CheckLevel(kind == Protocols().end() || kind->second == nullptr), QUOR_WHERE,
                              "Unknown protocol: " + protocol->second);
    ListenerState& state = State();
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        ++state.awaited;
    }
    try {
        kind->second->Start(attributes);
    } catch (...) {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        --state.awaited;
        throw;
    }
}

void StartServers(const CXMLSimple::Entries& configuration) {
    StopListeners();
    ListenerState& state = State();
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        ++state.generation;
        state.startFailed = false;
        state.restartPending = false;
        state.awaited = 0;
        state.failures.clear();
    }
    std::vector<std::string> failures;
    for (const auto& entry : configuration) {
        if (entry.first != "vek-server") continue;
        const auto& attributes = entry.second;
        const auto protocol = attributes.find(kProtocol);
        if (protocol == attributes.end()) {
            LogKernel(ULog::kLevelCrit, "Not enough attributes to start server, need at least \"protocol\"");
            continue;
        }
        const auto port = attributes.find(kPort);
        LogKernel(ULog::kLevelInfo, "Binding protocol " + protocol->second + " on port " +
                                        (port == attributes.end() ? std::string("<default>") : port->second));
        try {
            CreateServer(attributes);
        } catch (const std::exception& error) {
            failures.push_back(error.what());
        }
    }
    // Every listener started here has its slot before the next reload's
    // stop goes out, and a port it could not take fails this reload.
    if (!WaitFor(state.startWait, [](ListenerState& s) { return s.awaited <= 0; }))
        LogKernel(ULog::kLevelWarning, "Some servers did not report their start in time");
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        failures.insert(failures.end(), state.failures.begin(), state.failures.end());
        state.failures.clear();
        state.awaited = 0;
    }
    if (failures.empty()) return;
    std::string text;
    for (const std::string& failure : failures) text += (text.empty() ? "" : "; ") + failure;
    Check<std::runtime_error>(ULog::kLevelDebug, QUOR_WHERE, text);
}

void ReportListening(const std::string& name) {
    ListenerState& state = State();
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        if (state.awaited > 0) --state.awaited;
    }
    state.changed->Set();
}

std::uint32_t ReportListenerOpened() {
    ListenerState& state = State();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    ++state.open;
    return state.generation;
}

void ReportStartFailure(const std::string& name, const std::string& error) {
    ListenerState& state = State();
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        state.failures.push_back(name + ": " + error);
        state.startFailed = true;
        if (state.awaited > 0) --state.awaited;
    }
    state.changed->Set();
}

void ReportListenerClosed(std::uint32_t generation) {
    ListenerState& state = State();
    bool keptPortFromNewServer = false;
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        if (state.open > 0) --state.open;
        keptPortFromNewServer = generation != state.generation && state.startFailed;
    }
    state.changed->Set();
    if (keptPortFromNewServer) {
        LogKernel(ULog::kLevelWarning, "A server stopped late; respawning all servers");
        RequestRestart();
    }
}

void RequestRestart() {
    ListenerState& state = State();
    std::uint32_t generation = 0;
    std::uint32_t delay = 0;
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        if (state.restartPending) return;  // merged with the one on its way
        state.restartPending = true;
        generation = state.generation;
        const std::uint64_t now = UPlatform::GetMilliseconds();
        const bool calm = state.lastRestart == 0 || now - state.lastRestart > kCalmMilliseconds;
        state.restartDelay = calm ? 0 : std::min(kLongestRestartDelay, std::max(1u, state.restartDelay * 2));
        delay = state.restartDelay;
        state.lastRestart = now;
    }
    if (delay > 0) {
        LogKernel(ULog::kLevelWarning, "Servers keep failing: respawning them in " + std::to_string(delay) +
                                           " seconds");
        UPlatform::Sleep(delay);
    }
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        if (state.generation != generation) return;  // a reload came meanwhile
        state.lastRestart = UPlatform::GetMilliseconds();
    }
    UReloadManager::RequestReload("server");
}

void SetWaitLimitsForTesting(std::uint32_t stopMilliseconds, std::uint32_t startMilliseconds) {
    ListenerState& state = State();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    state.stopWait = stopMilliseconds;
    state.startWait = startMilliseconds;
}

void ForgetRestartsForTesting() {
    ListenerState& state = State();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    state.lastRestart = 0;
    state.restartDelay = 0;
}

}  // namespace UServerManager
