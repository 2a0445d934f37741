#include "kernel/log/Log.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <map>

#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/log/LogReload.h"
#include "kernel/platform/AtomicLong.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"

namespace ULog {
namespace {

// Each table ends with one empty name: name look-ups stop there.
const char* const kFacilityNames[] = {
    "kernel", "dameon", "local0", "local1", "local2", "local3",   "local4",   "local5",
    "local6", "local7", "mail",   "news",   "syslog", "user",     "uucp",     "lpr",
    "cron",   "auth",   "authpriv", "download", "upload", "connect", "account-change", ""};
const char* const kLevelNames[] = {"none",    "emerg",  "alert", "crit", "err",
                                   "warning", "notice", "info",  "debug", ""};
constexpr std::uint8_t kFacilityCount = sizeof(kFacilityNames) / sizeof(kFacilityNames[0]) - 1;
constexpr std::uint8_t kLevelCount = sizeof(kLevelNames) / sizeof(kLevelNames[0]) - 1;

const char* const kAllLevelsOfPercent[] = {"emerg", "alert", "crit", "err",
                                           "warning", "notice", "info"};

using RuleKey = std::pair<std::string, std::string>;

struct Line {
    std::uint8_t facility;
    std::uint8_t level;
    std::string target;
    std::string source;
    std::string message;
};

// One call's copies, on its caller's stack until a writer has written them.
struct PendingLines {
    std::vector<Line> lines;
    bool done = false;
    std::exception_ptr failure;
};

// A caller's lines in the queue: a waiting caller's, or a posted call's,
// which the queue owns.
struct Queued {
    PendingLines* waiting = nullptr;
    std::vector<Line> posted;
};

struct State {
    // Held for the rules, the names and the queue, never across a write: a
    // thread naming itself or routing a line must not wait for the disk.
    const std::unique_ptr<CCriticalSectionInt> lock = UPlatform::NewCriticalSection();
    // Held by the thread writing to the sink: one writer at a time, taking
    // every call queued meanwhile.
    const std::unique_ptr<CCriticalSectionInt> writeLock = UPlatform::NewCriticalSection();
    std::vector<Queued> queued;
    // Waiting callers whose lines are still queued: each of them writes
    // the queue when its turn comes. Both under the lock.
    std::size_t queuedWaiters = 0;
    bool writing = false;
    // Equal keys keep the order in which they were added.
    std::multimap<RuleKey, std::string> rules;
    std::map<std::uint32_t, std::string> threadNames;
    CAtomicLong preSinkCount{0};
    // One bit per level that some rule can route, rebuilt under the lock
    // whenever the rules change: a record of any other level is dropped
    // without the lock. One word, so a record sees the old or the new rules.
    std::atomic<std::uint32_t> routedLevels{0};
};

// Never destroyed: detached threads and static destructors may still log
// while the process ends.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

std::atomic<LogImpl*> gSink{nullptr};

constexpr std::uint32_t kAllLevels = (1u << kLevelCount) - 1;

std::uint32_t LevelBit(std::uint8_t level) {
    // Numbers outside the table are written as "info" (GetFacilityAndLevelNames).
    return 1u << (level < kLevelCount ? level : std::uint8_t{kLevelInfo});
}

// The levels a rule's level part can match; names outside the table match none.
std::uint32_t LevelsMatchedBy(const std::string& level) {
    if (level == "*") return kAllLevels;
    for (std::uint8_t i = 0; i < kLevelCount; ++i)
        if (level == kLevelNames[i]) return LevelBit(i);
    return 0;
}

void RefreshRoutedLevels(State& state) {
    std::uint32_t levels = 0;
    for (const auto& rule : state.rules) levels |= LevelsMatchedBy(rule.first.second);
    state.routedLevels.store(levels);
}

void AddRuleLocked(State& state, const std::string& facility, const std::string& level,
                   const std::string& target) {
    state.rules.emplace(RuleKey(facility, level), target);
}

void AddRuleForAllLevelsLocked(State& state, const std::string& facility,
                               const std::string& target) {
    for (const char* level : kAllLevelsOfPercent) AddRuleLocked(state, facility, level, target);
}

// True when the record would reach no rule and no count: before the sink
// exists every record is counted, and a pending count line is written by
// whichever record comes next, so both cases take the lock.
bool NothingToDo(const State& state, std::uint8_t level) {
    return (state.routedLevels.load() & LevelBit(level)) == 0 && gSink.load() != nullptr &&
           state.preSinkCount.Get() == 0;
}

// The copies of one record, by the rules in their order; lock held.
void RouteLocked(const State& state, std::uint8_t facility, std::uint8_t level, const std::string& source,
                 const std::string& message, std::vector<Line>& lines) {
    const auto names = GetFacilityAndLevelNames(facility, level);
    const RuleKey keys[] = {{names.first, names.second},
                            {names.first, "*"},
                            {"*", names.second},
                            {"*", "*"}};
    for (const RuleKey& key : keys) {
        const auto range = state.rules.equal_range(key);
        for (auto rule = range.first; rule != range.second; ++rule)
            lines.push_back({facility, level, rule->second, source, message});
    }
}

// Writes own and whatever else is queued, unless a writer before took own
// along: either way own is written on return. Lines queued while a writer
// writes go to the sink together, in their order, so a file takes them in
// one append. Posted lines queued meanwhile that no waiting caller will
// take along are written too before the writer leaves; own is null for a
// posted call that found no writer.
void WriteQueued(State& state, PendingLines* own) {
    CCriticalSectionInt::CLocker writing(state.writeLock, "Log", __LINE__);
    for (;;) {
        std::vector<Queued> batch;
        LogImpl* sink = nullptr;
        {
            CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
            if ((own != nullptr && own->done) || state.queued.empty()) {
                state.writing = false;
                return;
            }
            batch.swap(state.queued);
            for (const Queued& queued : batch)
                if (queued.waiting != nullptr) --state.queuedWaiters;
            state.writing = true;
            sink = gSink.load();
        }
        try {
            sink->BeginLines();
        } catch (...) {
            CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
            state.writing = false;
            throw;
        }
        for (Queued& queued : batch) {
            try {
                for (const Line& line : queued.waiting != nullptr ? queued.waiting->lines : queued.posted)
                    sink->Write(line.facility, line.level, line.target, line.source, line.message);
            } catch (...) {
                if (queued.waiting != nullptr) queued.waiting->failure = std::current_exception();
            }
        }
        try {
            sink->EndLines();
        } catch (...) {
            // The lines held back are lost, as a line whose file can't be opened.
        }
        CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
        for (Queued& queued : batch)
            if (queued.waiting != nullptr) queued.waiting->done = true;
        if (state.queued.empty() || state.queuedWaiters != 0) {
            state.writing = false;
            return;
        }
        own = nullptr;
    }
}

// The copies of one call, routed under the lock; false when there are none.
bool Route(State& state, std::uint8_t facility, std::uint8_t level, const std::string& source,
           const std::string& message, std::vector<Line>& lines) {
    if (gSink.load() == nullptr) {
        state.preSinkCount.Increment();
        return false;
    }
    std::string resolvedSource = source;
    if (resolvedSource.empty()) {
        const auto name = state.threadNames.find(UPlatform::GetCurrentThreadID());
        if (name != state.threadNames.end()) resolvedSource = name->second;
    }
    const std::int32_t earlier = state.preSinkCount.Set(0);
    if (earlier != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "ULog::Log called %d time(s) before interface was available",
                      static_cast<int>(earlier));
        RouteLocked(state, kFacilitySyslog, kLevelDebug, "ULog", text, lines);
    }
    RouteLocked(state, facility, level, resolvedSource, message, lines);
    return !lines.empty();
}

// Queues the lines of a call that waits for no write. True when no one
// writes now or will, so that the caller must write them itself.
bool QueueUnwaited(std::uint8_t facility, std::uint8_t level, const std::string& source,
                   const std::string& message) {
    if (level == kLevelNone) return false;
    State& state = GetState();
    if (NothingToDo(state, level)) return false;
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    std::vector<Line> lines;
    if (!Route(state, facility, level, source, message, lines)) return false;
    state.queued.push_back({nullptr, std::move(lines)});
    // Whoever writes now, or a waiting caller later, takes these along.
    return !state.writing && state.queuedWaiters == 0;
}

}  // namespace

LogImpl::LogImpl() { gSink.store(this); }

LogImpl::~LogImpl() = default;

void LogImpl::BeginLines() {}

void LogImpl::EndLines() {}

void Log(std::uint8_t facility, std::uint8_t level, const std::string& source,
         const std::string& message) {
    if (level == kLevelNone) return;
    State& state = GetState();
    if (NothingToDo(state, level)) return;
    PendingLines pending;
    {
        CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
        if (!Route(state, facility, level, source, message, pending.lines)) return;
        state.queued.push_back({&pending, {}});
        ++state.queuedWaiters;
    }
    WriteQueued(state, &pending);
    if (pending.failure) std::rethrow_exception(pending.failure);
}

void Post(std::uint8_t facility, std::uint8_t level, const std::string& source, const std::string& message) {
    if (QueueUnwaited(facility, level, source, message)) WriteQueued(GetState(), nullptr);
}

void Hand(std::uint8_t facility, std::uint8_t level, const std::string& source, const std::string& message) {
    QueueUnwaited(facility, level, source, message);
}

void WriteHanded() {
    State& state = GetState();
    try {
        {
            CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
            if (state.queued.empty() || state.writing || state.queuedWaiters != 0) return;
        }
        WriteQueued(state, nullptr);
    } catch (...) {
        // As for a posted line: the caller has a body of its own to run.
    }
}

bool Discards(std::uint8_t level) { return level == kLevelNone || NothingToDo(GetState(), level); }

void LogUser(std::uint8_t level, const std::string& source, const std::string& message) {
    Log(kFacilityUser, level, source, message);
}

void LogMessage(std::uint8_t level, const std::string& message) {
    Log(kFacilityUser, level, std::string(), message);
}

void LogInfo(const std::string& message) { Log(kFacilityUser, kLevelInfo, std::string(), message); }

std::pair<std::string, std::string> GetFacilityAndLevelNames(std::uint8_t facility,
                                                             std::uint8_t level) {
    // Numbers outside the tables read as "user" and "info", as unknown names do.
    return {kFacilityNames[facility < kFacilityCount ? facility : std::uint8_t{kFacilityUser}],
            kLevelNames[level < kLevelCount ? level : std::uint8_t{kLevelInfo}]};
}

std::pair<std::uint8_t, std::uint8_t> GetFacilityAndLevelNumbers(const std::string& facility,
                                                                 const std::string& level) {
    std::pair<std::uint8_t, std::uint8_t> numbers{kFacilityUser, kLevelInfo};
    for (std::uint8_t i = 0; *kFacilityNames[i] != '\0'; ++i)
        if (facility == kFacilityNames[i]) {
            numbers.first = i;
            break;
        }
    for (std::uint8_t i = 0; *kLevelNames[i] != '\0'; ++i)
        if (level == kLevelNames[i]) {
            numbers.second = i;
            break;
        }
    return numbers;
}

void SetThreadName(const std::string& name) { SetThreadName(UPlatform::GetCurrentThreadID(), name); }

void SetThreadName(std::uint32_t threadID, const std::string& name) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    state.threadNames[threadID] = name;
}

void ClearThreadName() { ClearThreadName(UPlatform::GetCurrentThreadID()); }

void ClearThreadName(std::uint32_t threadID) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    state.threadNames.erase(threadID);
}

void Init() {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    AddRuleLocked(state, "*", "*", "/dev/stderr");
    RefreshRoutedLevels(state);
    // Kept for the life of the process; a second Init keeps the first.
    static CProcessLifetime<CReloadLog> reloader;
    (void)reloader;
}

void AddRule(const std::string& facility, const std::string& level, const std::string& target) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    AddRuleLocked(state, facility, level, target);
    RefreshRoutedLevels(state);
}

void AddRuleForAllLevels(const std::string& facility, const std::string& target) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    AddRuleForAllLevelsLocked(state, facility, target);
    RefreshRoutedLevels(state);
}

void ClearRules() {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    state.rules.clear();
    RefreshRoutedLevels(state);
}

void SetRules(const std::vector<CRule>& rules) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, "Log", __LINE__);
    state.rules.clear();
    for (const CRule& rule : rules) {
        if (rule.level == "%")
            AddRuleForAllLevelsLocked(state, rule.facility, rule.target);
        else
            AddRuleLocked(state, rule.facility, rule.level, rule.target);
    }
    RefreshRoutedLevels(state);
}

}  // namespace ULog
