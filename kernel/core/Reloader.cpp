#include "kernel/core/Reloader.h"

#include <map>

#include "kernel/log/Check.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/log/Log.h"
#include "kernel/slots/Slot.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/platform/Platform.h"

namespace {

// Never destroyed: reloaders live until the process ends, and the last of
// them may go after any other static object.
UReloadManager::Registry& GetRegistry() {
    static CProcessLifetime<UReloadManager::Registry> registry;
    return *registry;
}

struct DocumentState {
    const std::unique_ptr<CCriticalSectionInt> lock = UPlatform::NewCriticalSection();
    std::string path;
    CXMLSimple::Entries current;
    // Requests posted to the kernel and not yet taken up there, by pattern.
    std::map<std::string, std::size_t> waiting;
    std::size_t waitingTotal = 0;
};

// Each request runs on its own while few wait. Beyond these, one that a
// waiting request covers is served by it, which reads the file afresh when
// it runs: every cut download asks for "account", and a flood of them must
// neither grow the kernel's queue nor hold up its other work.
constexpr std::size_t kMostWaitingRequests = 4;

bool IsWaiting(const DocumentState& state, const std::string& pattern) {
    return state.waiting.count(pattern) != 0;
}

bool ServedByAWaitingRequest(const DocumentState& state, const std::string& pattern) {
    return state.waitingTotal >= kMostWaitingRequests && (IsWaiting(state, pattern) || IsWaiting(state, "*"));
}

DocumentState& GetDocumentState() {
    static CProcessLifetime<DocumentState> state;
    return *state;
}

std::string Quoted(const std::string& name) { return "(\"" + name + "\")"; }

}  // namespace

CReloader::CReloader(const std::string& name) : name_(name) {
    UReloadManager::Registry& registry = GetRegistry();
    Check<std::logic_error>(CheckLevel(registry.count(name) != 0), QUOR_WHERE,
                            "A reload by that name already exists " + Quoted(name));
    registry.emplace(name, this);
}

CReloader::~CReloader() {
    UReloadManager::Registry& registry = GetRegistry();
    const auto entry = registry.find(name_);
    if (entry != registry.end() && entry->second == this) {
        registry.erase(entry);
        return;
    }
    // A destructor must not throw: report the lost entry and go on.
    ULog::LogUser(ULog::kLevelDebug, QUOR_WHERE,
                  "Could unregister the reload because it was already removed " + Quoted(name_));
}

const std::string& CReloader::GetName() const { return name_; }

std::string CReloader::GetNameCopy() const { return name_; }

namespace UReloadManager {

const Registry& GetReloaders() { return GetRegistry(); }

void SetConfigurationPath(const std::string& path) {
    DocumentState& state = GetDocumentState();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    state.path = path;
}

void RequestReload(const std::string& what) {
    const std::string pattern = what.empty() ? "*" : what;
    DocumentState& state = GetDocumentState();
    {
        CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
        if (ServedByAWaitingRequest(state, pattern)) return;
        ++state.waiting[pattern];
        ++state.waitingTotal;
    }
    try {
        USlotManager::SendMessage(USlotManager::kKernelSlotID, CSlotMessage(kMsgReload, 0, pattern));
    } catch (...) {
        // Not on its way: it must not swallow the requests after it.
        TakeRequest(pattern);
        throw;
    }
}

void RequestReloadAll() { RequestReload("*"); }

void TakeRequest(const std::string& what) {
    DocumentState& state = GetDocumentState();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    // A 'relo' posted straight to the kernel was never counted.
    const auto waiting = state.waiting.find(what);
    if (waiting == state.waiting.end()) return;
    --state.waitingTotal;
    if (--waiting->second == 0) state.waiting.erase(waiting);
}

void Reload(CXMLSimple::Entries* out) {
    DocumentState& state = GetDocumentState();
    try {
        CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
        // Replaced only once the whole file has been read.
        state.current = CXMLSimple::Read(state.path);
    } catch (...) {
        try {
            ULog::LogMessage(ULog::kLevelDebug,
                             "Current working directory: " + UKernel::GetWorkingDirectory());
        } catch (...) {
            // The reader's exception is the one to report.
        }
        throw;
    }
    // Only the kernel thread replaces the document, so no lock is needed.
    if (out != nullptr) *out = state.current;
}

CXMLSimple::Entries GetConfiguration() {
    DocumentState& state = GetDocumentState();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    return state.current;
}

}  // namespace UReloadManager
