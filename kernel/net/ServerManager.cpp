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
// The generation that CreateServer hands to the listener in its options:
// no XML attribute name holds a blank, so no configuration can set it.
const char* const kGenerationOption = "reload generation";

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
    std::uint64_t restartDue = 0;  // when the scheduler asks for a restart; 0: never
    const std::unique_ptr<CEventInt> restartScheduled = UPlatform::NewEvent();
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

// Never throws: a listener asks from its destructor too. A request that
// could not be posted does not keep later ones from being asked.
void PostRestart() {
    std::string error;
    try {
        UReloadManager::RequestReload("server");
        return;
    } catch (const std::exception& failure) {
        error = failure.what();
    } catch (...) {
        error = "unexpected exception";
    }
    {
        ListenerState& state = State();
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        state.restartPending = false;
    }
    LogKernel(ULog::kLevelCrit, "Could not ask for a restart of the servers: " + error);
}

// The scheduler's thread: asks for each backed-off restart when it is due,
// so that no failing listener waits for it. A reload that comes first
// cancels it.
[[noreturn]] void RunRestartScheduler() {
    ListenerState& state = State();
    for (;;) {
        std::uint32_t wait = CEventInt::kWaitForever;
        bool due = false;
        {
            CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
            const std::uint64_t now = UPlatform::GetMilliseconds();
            if (state.restartDue != 0 && now >= state.restartDue) {
                due = true;
                state.restartDue = 0;
                state.lastRestart = now;
            } else if (state.restartDue != 0) {
                wait = static_cast<std::uint32_t>(state.restartDue - now);
            }
        }
        if (due)
            PostRestart();
        else
            state.restartScheduled->Wait(wait);
    }
}

void StartRestartScheduler() {
    static const bool started = [] {
        UPlatform::StartThread(RunRestartScheduler);
        return true;
    }();
    (void)started;
}

// A new reload of "server" begins: what listeners of older ones report
// counts for it no more, and a restart on its way is not needed.
void BeginReload() {
    ListenerState& state = State();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    ++state.generation;
    state.startFailed = false;
    state.restartPending = false;
    state.restartDue = 0;
    state.awaited = 0;
    state.failures.clear();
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
    StartRestartScheduler();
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
    std::map<std::string, std::string> options = attributes;
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        ++state.awaited;
        options[kGenerationOption] = std::to_string(state.generation);
    }
    try {
        kind->second->Start(options);
    } catch (...) {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        --state.awaited;
        throw;
    }
}

void StartServers(const CXMLSimple::Entries& configuration) {
    // Before the stop: a listener of an older reload that opens from now on
    // stays closed, and one that opened before is waited for.
    BeginReload();
    StopListeners();
    ListenerState& state = State();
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
            // The elements after it stay unstarted; those started are
            // still awaited below.
            failures.push_back(error.what());
            break;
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
    Raise<std::runtime_error>(QUOR_WHERE, text);
}

std::uint32_t GetReloadOf(const std::map<std::string, std::string>& options) {
    const auto given = options.find(kGenerationOption);
    if (given != options.end()) {
        try {
            return static_cast<std::uint32_t>(std::stoul(given->second));
        } catch (const std::exception&) {
        }
    }
    // Not started by a reload: it belongs to the current one.
    ListenerState& state = State();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    return state.generation;
}

bool ReportListening(std::uint32_t generation) {
    ListenerState& state = State();
    bool current = false;
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        current = generation == state.generation;
        if (current && state.awaited > 0) --state.awaited;
    }
    state.changed->Set();
    return current;
}

void ReportStartFailure(std::uint32_t generation, const std::string& name, const std::string& error) {
    ListenerState& state = State();
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        if (generation != state.generation) return;
        state.failures.push_back(name + ": " + error);
        state.startFailed = true;
        if (state.awaited > 0) --state.awaited;
    }
    state.changed->Set();
}

bool ReportListenerOpening(std::uint32_t generation) {
    ListenerState& state = State();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    if (generation != state.generation) return false;
    ++state.open;
    return true;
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

void ReportServingFailure(std::uint32_t generation) {
    ListenerState& state = State();
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        if (generation != state.generation) return;
    }
    RequestRestart();
}

void RequestRestart() {
    ListenerState& state = State();
    std::uint32_t delay = 0;
    {
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        if (state.restartPending) return;  // merged with the one on its way
        state.restartPending = true;
        const std::uint64_t now = UPlatform::GetMilliseconds();
        const bool calm = state.lastRestart == 0 || now - state.lastRestart > kCalmMilliseconds;
        state.restartDelay = calm ? 0 : std::min(kLongestRestartDelay, std::max(1u, state.restartDelay * 2));
        delay = state.restartDelay;
        state.lastRestart = now;
        if (delay > 0) state.restartDue = now + delay * 1000ull;
    }
    if (delay == 0) {
        PostRestart();
        return;
    }
    LogKernel(ULog::kLevelWarning,
              "Servers keep failing: respawning them in " + std::to_string(delay) + " seconds");
    state.restartScheduled->Set();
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
    state.restartDue = 0;
}

}  // namespace UServerManager
