#include "services/Statistics.h"

#include <algorithm>
#include <ctime>
#include <sstream>
#include <memory>

#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/ThreadLocal.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/TimeText.h"
#include "platform/win32/CriticalSection.h"

namespace UStatistics {
namespace {

struct State {
    CCriticalSection lock;  // the table only
    // Guards the two flags below, never held across a write. One thread
    // writes at a time, so that two never write the temporary file at once;
    // a save asked for meanwhile is left to it, and it writes once more.
    CCriticalSection saveLock;
    bool saving = false;
    bool saveAgain = false;
    StringMap statistics;
};

// Transfer threads may still count at exit.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

const char* const kTemporaryFileName = "Statistics.xml.tmp";

// The CHeldSaves alive on this thread, and whether a save waits for them.
CThreadLocalWord tHeldSaves;
CThreadLocalWord tSaveHeld;
const char* const kRootPath = "vek-statistics";

// The caller holds the table's lock. Counts are signed 32-bit and wrap.
std::int32_t ReadCount(StringMap& statistics, const std::string& name) {
    return static_cast<std::int32_t>(StringTo<long>(statistics[name]));
}

std::int32_t WrappingSum(std::int32_t value, std::int32_t amount) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(amount));
}

void StoreCount(StringMap& statistics, const std::string& name, std::int32_t value) {
    statistics[name] = ToString(value);
}

void NotifyFrontEnd() {
    USlotManager::BroadcastMessageToType(kSlotTypeFrontEnd, CSlotMessage(kMsgStatisticsChanged, 0, ""));
}

void LogSaveFailure(const std::string& reason) {
    ULog::LogMessage(ULog::kLevelWarning, "Warning: couldn't save statistics: " + reason);
}

// The file's bytes as a file opened for text writes them: each line feed
// written as carriage return and line feed.
std::string FileBytesOf(const StringMap& statistics) {
    std::ostringstream text;
    CXMLSimple::Entries document;
    document.emplace(kRootPath, statistics);
    CXMLSimple::Write(document, text);
    const std::string written = text.str();
    std::string bytes;
    bytes.reserve(written.size() + static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')));
    for (const char c : written) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

void WriteFileOnce() {
    const std::string bytes = FileBytesOf(GetStatistics());
    try {
        switch (UKernel::WriteAndReplaceFile(kTemporaryFileName, kFileName, bytes)) {
        case UKernel::CWriteOutcome::kNotOpened:
            LogSaveFailure(std::string("couldn't open ") + kTemporaryFileName);
            break;
        case UKernel::CWriteOutcome::kNotWritten:
            LogSaveFailure(std::string("couldn't write ") + kTemporaryFileName);
            break;
        case UKernel::CWriteOutcome::kReplaced:
            break;
        }
    } catch (const std::exception& error) {
        LogSaveFailure(error.what());
    }
}

// True when this thread is to write; otherwise the writing thread will
// write the table again once it is done.
bool TakeTurnToWrite(State& state) {
    CCriticalSectionInt::CLocker lock(state.saveLock, __FILE__, __LINE__);
    if (state.saving) {
        state.saveAgain = true;
        return false;
    }
    state.saving = true;
    return true;
}

bool AnotherRoundAsked(State& state) {
    CCriticalSectionInt::CLocker lock(state.saveLock, __FILE__, __LINE__);
    state.saving = state.saveAgain;
    state.saveAgain = false;
    return state.saving;
}

// No thread waits for another's write: logins save while they hold the
// users lock, and would keep everyone else waiting behind the transfers'
// saves. The table is copied at the start of each write, so a write never
// puts back an older table than the one before it, and the last write
// holds every change.
void WriteFile() {
    State& state = GetState();
    if (!TakeTurnToWrite(state)) return;
    do {
        try {
            WriteFileOnce();
        } catch (...) {
            // The next change writes again.
            CCriticalSectionInt::CLocker lock(state.saveLock, __FILE__, __LINE__);
            state.saving = state.saveAgain = false;
            throw;
        }
    } while (AnotherRoundAsked(state));
}

// The file could not be parsed: a later save must not write over what an
// administrator may still recover from it.
void KeepUnreadableFile() {
    try {
        UKernel::ReplaceFileAtomically(kFileName, kUnreadableFileName);
        ULog::LogMessage(ULog::kLevelWarning, std::string("Warning: ") + kFileName +
                                                  " could not be read and was kept as " + kUnreadableFileName);
    } catch (const std::exception& error) {
        ULog::LogMessage(ULog::kLevelWarning, std::string("Warning: couldn't keep ") + kFileName + " aside: " +
                                                  error.what());
    }
}

void LogLoadFailure(const std::exception& error) {
    ULog::LogMessage(ULog::kLevelDebug, std::string("Warning: could load statistics: ") + error.what());
}

}  // namespace

const char* const kFileName = "Statistics.xml";
const char* const kUnreadableFileName = "Statistics.xml.bad";

const char* const kCurrentlyConnectedUsers = "currently-connected-users";
const char* const kUserPeak = "user-peak";
const char* const kTotalUsers = "total-users";
const char* const kTotalDownloads = "total-downloads";
const char* const kTotalUploads = "total-uploads";
const char* const kStartedOn = "statistics-started-on";
const char* const kCurrentDownloads = "current-downloads";
const char* const kCurrentUploads = "current-uploads";
const char* const kWaitingDownloads = "waiting-downloads";

CReloadStatistics::CReloadStatistics() : CReloader("statistic") {}

void CReloadStatistics::Reload(const CXMLSimple::Entries& /*configuration*/) { Load(); }

void Init() {
    static std::unique_ptr<CReloadStatistics> reloader;
    reloader = std::make_unique<CReloadStatistics>();
    Load();
    {
        State& state = GetState();
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        for (const char* name : {kCurrentlyConnectedUsers, kCurrentDownloads, kCurrentUploads, kWaitingDownloads})
            state.statistics[name] = "0";
    }
    Save();
}

std::string GetStatistic(const std::string& name, const std::string& fallback) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    const auto entry = state.statistics.find(name);
    return entry == state.statistics.end() ? fallback : entry->second;
}

StringMap GetStatistics() {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    return state.statistics;
}

StringVector GetStatisticNames() {
    StringVector names;
    for (const auto& entry : GetStatistics()) names.push_back(entry.first);
    return names;
}

void SetStatistic(const std::string& name, const std::string& value) {
    {
        State& state = GetState();
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        state.statistics[name] = value;
    }
    Save();
}

void IncrementStatistic(const std::string& name, std::int32_t amount) {
    {
        State& state = GetState();
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        StoreCount(state.statistics, name, WrappingSum(ReadCount(state.statistics, name), amount));
    }
    Save();
}

void DecrementStatistic(const std::string& name, std::int32_t amount) {
    IncrementStatistic(name, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(amount)));
}

void UserConnected() {
    {
        State& state = GetState();
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        StringMap& statistics = state.statistics;
        const std::int32_t connected = WrappingSum(ReadCount(statistics, kCurrentlyConnectedUsers), 1);
        const std::int32_t peak = ReadCount(statistics, kUserPeak);
        StoreCount(statistics, kCurrentlyConnectedUsers, connected);
        StoreCount(statistics, kTotalUsers, WrappingSum(ReadCount(statistics, kTotalUsers), 1));
        if (peak < connected) StoreCount(statistics, kUserPeak, WrappingSum(peak, 1));
    }
    Save();
}

void Save() {
    if (tHeldSaves.Get() > 0) {
        tSaveHeld.Set(true);
        return;
    }
    try {
        WriteFile();
    } catch (const std::exception& error) {
        LogSaveFailure(error.what());
    } catch (...) {
        LogSaveFailure("unexpected exception");
    }
    NotifyFrontEnd();
}

CHeldSaves::CHeldSaves() { tHeldSaves.Set(tHeldSaves.Get() + 1); }

CHeldSaves::~CHeldSaves() {
    const std::uintptr_t held = tHeldSaves.Get() - 1;
    tHeldSaves.Set(held);
    if (held > 0 || tSaveHeld.Get() == 0) return;
    tSaveHeld.Set(false);
    try {
        Save();
    } catch (...) {
        // Only the front end's notice can fail here; the next save tells it.
    }
}

void Load() {
    try {
        const CXMLSimple::Entries document = CXMLSimple::Read(kFileName);
        const auto first = document.lower_bound(kRootPath);
        StringMap statistics =
            first == document.end() || first->first != kRootPath ? StringMap() : first->second;
        if (statistics.count(kStartedOn) == 0) statistics[kStartedOn] = LocalTimeText(std::time(nullptr));
        {
            State& state = GetState();
            CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
            state.statistics.swap(statistics);
        }
    } catch (const CXML::parse_error& error) {
        LogLoadFailure(error);
        KeepUnreadableFile();
        return;
    } catch (const std::exception& error) {
        LogLoadFailure(error);
        return;
    } catch (...) {
        ULog::LogMessage(ULog::kLevelDebug, "Warning: couldn't load statistics because of an unexpected exception");
        return;
    }
    Save();
}

}  // namespace UStatistics
