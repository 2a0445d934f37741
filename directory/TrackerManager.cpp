/*
 * Keeps the list of configured trackers and registers the server on the enabled ones from a thread
 * that never ends. Reload builds a new list and swaps it in under the lock; each cycle copies the
 * list under the same lock and works on the copy. RegisterOnTracker filters an entry, and Dispatch
 * finds the CTracker for its "type". The map of kinds is read without the lock, so kinds must be
 * registered before the thread starts, as Init does.
 */
#include "directory/TrackerManager.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "directory/HttpTransfer.h"
#include "directory/VEKTracker.h"
#include "hotline/HotlineTracker.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "platform/win32/CriticalSection.h"
#include "services/Statistics.h"

namespace UTrackerManager {
namespace {

using TrackerList = std::vector<StringMap>;

constexpr char kLockSource[] = "UTrackerManager.cp";
constexpr std::uint32_t kFirstCycleDelaySeconds = 5;
constexpr std::uint32_t kDefaultCycleDelaySeconds = 600;
constexpr std::uint32_t kLeastCycleDelaySeconds = 5;

struct State {
    CCriticalSection lock;  // the list only, never held while registering
    TrackerList trackers;
    std::map<std::string, CTracker*> kinds;  // filled at start-up
};

// The tracker thread runs until the process ends.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

// The copy is complete before the locker goes out of scope. A slow tracker thus can't block
// Reload, and a Reload can't change the list under a running cycle.
TrackerList CopyTrackers() {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, kLockSource, __LINE__);
    return state.trackers;
}

}  // namespace

// A delay that is not a number is the default; 0 gets a floor, so a bad
// setting never makes the thread spin.
std::uint32_t GetCycleDelaySeconds() {
    // "90" gives 90, "2" is raised to 5, and "abc", "-5" or an empty text gives 600.
    const std::string text = UOptionsManager::GetOption("tracker-delay", "600");
    std::istringstream in(text);
    in >> std::ws;
    unsigned long seconds = 0;
    // The digit test keeps out a minus sign, which extraction into an unsigned type would accept
    // and wrap to a huge value. Digits too many for unsigned long fail the extraction and give the
    // default too.
    if (!std::isdigit(in.peek()) || !(in >> seconds)) return kDefaultCycleDelaySeconds;
    // The cap comes before the cast: where unsigned long has 64 bits, 4294967296 becomes
    // 4294967295 instead of wrapping to 0.
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::min<unsigned long>(seconds, 0xFFFFFFFFul)),
                                   kLeastCycleDelaySeconds);
}

CReloadTracker::CReloadTracker() : CReloader("tracker") {}

void CReloadTracker::Reload(const CXMLSimple::Entries& configuration) { UTrackerManager::Reload(configuration); }

void CTrackerThread::Run() {
    ULog::SetThreadName("tracker");
    Sleep(kFirstCycleDelaySeconds);
    for (;;) {
        RegisterOnTrackers();
        // The option is read again after each cycle, so a change counts from the next pause. The
        // pause starts when the cycle ends, so the time between two starts is the delay plus the
        // cycle's own length.
        Sleep(GetCycleDelaySeconds());
    }
}

void Init(const std::string& listingService) {
    // libcurl's global set-up and the kinds must both be in place before Start, because the new
    // thread uses them without a lock.
    UDirectory::InitHttp();
    RegisterTrackerKinds(listingService);
    // Static, so that the reloader outlives this call.
    static std::unique_ptr<CReloadTracker> reloader;
    reloader = std::make_unique<CReloadTracker>();
    auto thread = std::make_unique<CTrackerThread>();
    // Ownership is released only after Start has returned; if it throws, the object is still
    // freed.
    thread->Start();
    thread.release();  // the thread owns itself from here
}

void RegisterTrackerKinds(const std::string& listingService) {
    static CProcessLifetime<UHotline::CHotlineTracker> hotline;
    // The address is used when this static is first set up; a later call with another one keeps
    // the first.
    static CProcessLifetime<CVEKTracker> ombrel(listingService);
    RegisterTrackerKind("hotline", *hotline);
    RegisterTrackerKind("ombrel", *ombrel);
}

// Registering a name again replaces its earlier kind. The map stores a bare pointer and owns
// nothing.
void RegisterTrackerKind(const std::string& name, CTracker& kind) { GetState().kinds[name] = &kind; }

void Reload(const CXMLSimple::Entries& configuration) {
    // Built without the lock. If the configuration names no tracker, this stays empty and still
    // replaces the old list, which ends registration on the former trackers.
    TrackerList trackers;
    const auto range = configuration.equal_range("vek-tracker");
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second.count("type") == 0) {
            ULog::LogMessage(ULog::kLevelCrit, "Warning: tracker defined without type is useless");
            continue;
        }
        trackers.push_back(entry->second);
    }
    State& state = GetState();
    {
        CCriticalSectionInt::CLocker locker(state.lock, kLockSource, __LINE__);
        state.trackers.swap(trackers);
    }
    // The old list goes here, after the lock.
}

void RegisterOnTrackers() {
    const TrackerList trackers = CopyTrackers();
    if (trackers.empty()) return;
    ULog::LogMessage(ULog::kLevelInfo, "Registering on enabled trackers");
    for (const StringMap& attributes : trackers) RegisterOnTracker(attributes);
}

void RegisterOnTracker(const StringMap& attributes) {
    // The try covers a single entry, so an exception from one tracker doesn't keep the later ones
    // in the list from their turn.
    try {
        const auto type = attributes.find("type");
        // Reload has already dropped entries without a type, but this function can also be called
        // directly.
        Check<std::runtime_error>(CheckLevel(type == attributes.end()), QUOR_WHERE,
                                  "Tracker defined without type should not go that far");
        const auto enabled = attributes.find("enabled");
        // An entry without "enabled" counts as disabled.
        if (enabled != attributes.end() && StringTo<bool>(enabled->second)) Dispatch(type->second, attributes);
    } catch (const std::exception& e) {
        ULog::LogMessage(ULog::kLevelDebug, e.what());
    }
}

void Dispatch(const std::string& kind, const StringMap& attributes) {
    // Name, description and user count are fetched for each registration, so a tracker gets the
    // values of the moment.
    const std::string name = UKernel::GetServerName();
    const std::string description = UKernel::GetServerDescription();
    const auto users =
        static_cast<std::uint32_t>(StringTo<unsigned long>(UStatistics::GetStatistic("currently-connected-users", "")));
    State& state = GetState();
    // find, not operator[], which would add a null pointer under an unknown kind.
    const auto found = state.kinds.find(kind);
    if (found == state.kinds.end()) {
        ULog::LogMessage(ULog::kLevelInfo, "Warning: tracker type \"" + kind + "\" is unknown, no action taken");
        return;
    }
    found->second->Register(name, description, users, attributes);
}

}  // namespace UTrackerManager
