/*
 * Keeps the event bindings in a two-level map and fires them by evaluating Tcl commands. Both
 * lookups copy what they find under the shared lock and return a CRefusal, which the throwing
 * functions turn into an exception and the IfBound functions into a log line and an empty or false
 * result. A firing then goes through Run with the lock already released. CTclEventBindings carries
 * calls from UEventBindings to the same public functions, so scripts and services share one table
 * and one set of rules.
 */
#include "tcl/TclBindManager.h"

#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "kernel/core/Kernel.h"
#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "platform/win32/ReaderWriterLock.h"
#include "services/EventBindings.h"
#include "tcl/wrap/TclObject.h"

namespace UTclBindManager {
namespace {

using UEventBindings::CMissing;
using UEventBindings::NotBoundText;

using Names = std::map<std::string, std::string>;
using Table = std::map<std::string, Names>;

// Every chat line looks its bindings up twice: lookups share the lock.
struct CState {
    Table table;
    CReaderWriterLock lock;
};

// Function-local, so the table is built on the first call from whichever thread comes first.
CState& State() {
    static CProcessLifetime<CState> state;
    return *state;
}

// The places the log names for the table's refusals.
constexpr const char* kPlace = "UTclBindManager";
// None of these may be 0, because callers read a CRefusal whose line is 0 as a successful lookup.
constexpr int kUnbindTypeLine = 27;
constexpr int kUnbindNameLine = 29;
constexpr int kListTypeLine = 55;
constexpr int kProcTypeLine = 67;
constexpr int kProcNameLine = 69;

// A lookup's refusal, worded only when told: every chat line meets one,
// and its debug line is mostly routed nowhere. Line 0 for none; type and
// name are the lookup's own arguments, name null for a listing.
struct CRefusal {
    int line = 0;
    const char* doing = nullptr;
    // Borrowed pointers: a refusal must be used before the strings given to the lookup go away. In
    // an empty refusal type is null, so Message may be called only when line is not 0.
    const std::string* type = nullptr;
    const std::string* name = nullptr;
    CMissing missing = CMissing::kType;

    std::string Message() const {
        return name == nullptr ? NotBoundText(doing, *type, missing) : NotBoundText(doing, *type, *name, missing);
    }
};

[[noreturn]] void Refuse(int line, const std::string& message) {
    Raise<std::runtime_error>(CheckWhere(kPlace, line), message);
}

[[noreturn]] void Refuse(const CRefusal& refusal) { Refuse(refusal.line, refusal.Message()); }

// The refusal logged but not thrown, for the firing sites.
void LogRefusal(const CRefusal& refusal) {
    // Tested before Message is called, so that a discarded line costs no text building.
    if (ULog::Discards(ULog::kLevelDebug)) return;
    LogFailure(CheckWhere(kPlace, refusal.line), refusal.Message());
}

// Null when the table does not hold the type; the caller holds the lock.
Names* FindType(Table& table, const std::string& type) {
    // The pointer leads into the map itself and is good only while the caller's lock is held,
    // since UnbindAll destroys the entries.
    const auto entry = table.find(type);
    return entry == table.end() ? nullptr : &entry->second;
}

// As a text stream reads a long number, held to 32 bits.
std::int32_t ResultNumber(const std::string& result) {
    // Read wide first so that a value beyond 32 bits can still be recognised: "3000000000" is read
    // whole and comes back as 2147483647.
    const long long number = StringTo<long long>(result);
    if (number > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (number < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(number);
}

// The procedure is quoted as a list word like the arguments, so a bound text containing a space
// names one command, not a command with a first argument. Call it without the table's lock: a
// procedure that binds or unbinds needs that lock exclusively.
std::string Run(const std::string& procedure, const StringVector& arguments) {
    StringVector words;
    words.reserve(arguments.size() + 1);
    words.push_back(procedure);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return UKernel::EvalTcl(UTcl::ListString(words));
}

// The type's names into list, or the refusal of a type the table does not hold.
CRefusal LookUpNames(const std::string& type, StringVector& list) {
    CState& state = State();
    {
        const CReaderWriterLock::CShared locker(state.lock);
        const Names* const names = FindType(state.table, type);
        if (names != nullptr) {
            // Copied out, because the names may be erased as soon as the lock is released.
            for (const auto& entry : *names) list.push_back(entry.first);
            return {};
        }
    }
    return {kListTypeLine, UEventBindings::kListing, &type, nullptr, CMissing::kType};
}

// The procedure bound into procedure, or the refusal.
CRefusal LookUpProc(const std::string& type, const std::string& name, std::string& procedure) {
    CState& state = State();
    // Stays kType unless the type is found, then becomes kName; the log place follows from it, 67
    // for an unknown type and 69 for an unknown name.
    CMissing missing = CMissing::kType;
    {
        const CReaderWriterLock::CShared locker(state.lock);
        const Names* const names = FindType(state.table, type);
        if (names != nullptr) {
            const auto entry = names->find(name);
            if (entry != names->end()) {
                procedure = entry->second;
                return {};
            }
            missing = CMissing::kName;
        }
    }
    const int line = missing == CMissing::kType ? kProcTypeLine : kProcNameLine;
    return {line, UEventBindings::kGettingProc, &type, &name, missing};
}

// The binding's result; none, its refusal logged, when the table does not hold it.
std::optional<std::string> RunIfBound(const std::string& type, const std::string& name,
                                      const StringVector& arguments) {
    std::string procedure;
    const CRefusal refusal = LookUpProc(type, name, procedure);
    if (refusal.line != 0) {
        LogRefusal(refusal);
        return std::nullopt;
    }
    return Run(procedure, arguments);
}

// Each name's binding as it is when its turn comes; one gone meanwhile
// or failing is skipped.
void RunEach(const std::string& type, const StringVector& names, const StringVector& arguments) {
    // The names are a snapshot but each procedure is looked up afresh: if the first procedure
    // rebinds the second name, the new procedure runs, and if it unbinds it, RunIfBound logs the
    // refusal and the loop goes on.
    for (const std::string& name : names) {
        try {
            RunIfBound(type, name, arguments);
        } catch (...) {
        }
    }
}

// The calls are qualified with the namespace because the members have the same names: an
// unqualified Exec here would find the member and call itself without end.
class CTclEventBindings : public UEventBindings::CImplementation {
public:
    std::int32_t Exec(const std::string& type, const std::string& name,
                      const UEventBindings::Arguments& arguments) override {
        return UTclBindManager::Exec(type, name, arguments);
    }
    void ExecType(const std::string& type, const UEventBindings::Arguments& arguments) override {
        UTclBindManager::ExecType(type, arguments);
    }
    std::optional<std::int32_t> ExecIfBound(const std::string& type, const std::string& name,
                                            const UEventBindings::Arguments& arguments) override {
        return UTclBindManager::ExecIfBound(type, name, arguments);
    }
    bool ExecTypeIfBound(const std::string& type, const UEventBindings::Arguments& arguments) override {
        return UTclBindManager::ExecTypeIfBound(type, arguments);
    }
};

}  // namespace

void Bind(const std::string& type, const std::string& name, const std::string& procedure) {
    CState& state = State();
    const CReaderWriterLock::CExclusive locker(state.lock);
    // Creates the type's entry on its first binding.
    state.table[type][name] = procedure;
}

void Unbind(const std::string& type, const std::string& name) {
    CState& state = State();
    const CReaderWriterLock::CExclusive locker(state.lock);
    const char* const doing = "unbind";
    // Looked up with FindType rather than operator[], so a refused unbind leaves no empty type
    // behind. Refuse throws with the exclusive lock held, and unwinding releases it.
    Names* const names = FindType(state.table, type);
    if (names == nullptr) Refuse(kUnbindTypeLine, NotBoundText(doing, type, name, CMissing::kType));
    if (names->erase(name) == 0) Refuse(kUnbindNameLine, NotBoundText(doing, type, name, CMissing::kName));
}

void UnbindAll() {
    CState& state = State();
    const CReaderWriterLock::CExclusive locker(state.lock);
    // Unlike Unbind, this makes the types unknown again, so a later GetBindingNames throws where
    // an emptied type would give an empty list.
    state.table.clear();
}

StringVector GetBindingTypes() {
    CState& state = State();
    const CReaderWriterLock::CShared locker(state.lock);
    StringVector types;
    for (const auto& entry : state.table) types.push_back(entry.first);
    return types;
}

StringVector GetBindingNames(const std::string& type) {
    StringVector list;
    const CRefusal refusal = LookUpNames(type, list);
    if (refusal.line != 0) Refuse(refusal);
    return list;
}

std::string GetBindingProc(const std::string& type, const std::string& name) {
    std::string procedure;
    const CRefusal refusal = LookUpProc(type, name, procedure);
    if (refusal.line != 0) Refuse(refusal);
    return procedure;
}

std::int32_t Exec(const std::string& type, const std::string& name, const StringVector& arguments) {
    // The lookup throws before anything is evaluated, and its lock is gone by the time Run starts.
    return ResultNumber(Run(GetBindingProc(type, name), arguments));
}

void ExecType(const std::string& type, const StringVector& arguments) {
    // The list is complete before the first procedure runs, so a name bound by one of them waits
    // for the next firing.
    RunEach(type, GetBindingNames(type), arguments);
}

std::optional<std::int32_t> ExecIfBound(const std::string& type, const std::string& name,
                                        const StringVector& arguments) {
    const std::optional<std::string> result = RunIfBound(type, name, arguments);
    // None means not bound, which differs from 0: a bound procedure that returns "yes" gives 0.
    if (!result) return std::nullopt;
    return ResultNumber(*result);
}

bool ExecTypeIfBound(const std::string& type, const StringVector& arguments) {
    StringVector names;
    const CRefusal refusal = LookUpNames(type, names);
    if (refusal.line != 0) {
        LogRefusal(refusal);
        return false;
    }
    RunEach(type, names, arguments);
    // True says only that the type is known, even if it has no names left or every procedure
    // failed.
    return true;
}

void InstallEventBindings() {
    // Static, so the installed object outlives this call.
    static CProcessLifetime<CTclEventBindings> bindings;
    UEventBindings::Install(bindings.Get());
}

}  // namespace UTclBindManager
