#include "commands/CommandManager.h"

#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "commands/KernelCommands.h"
#include "commands/NSCommands.h"
#include "kernel/core/Kernel.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"
#include "kernel/platform/StringConversions.h"
#include "platform/win32/CriticalSection.h"

namespace UCommands {

CReloadCommand::CReloadCommand() : CReloader("command") {}

void CReloadCommand::Reload(const CXMLSimple::Entries&) { UCommandManager::Reload(); }

}  // namespace UCommands

namespace UCommandManager {

const char* const kPrefix = "/";
const char* const kDefaultCommand = "say";

namespace {

using CStack = std::vector<CSharedPtr<Cmd::CCommand>>;

// How deeply a thread's runs nest, for each of the two run operations.
struct CDepths {
    std::int32_t exec = 0;
    std::int32_t line = 0;
};

struct State {
    CCriticalSection lock;
    std::map<std::string, CStack> table;
    CCategoryCounts categories;
    // Commands run outside the lock, so each thread counts its own nesting;
    // a thread's entry goes when its outermost run ends.
    std::map<std::uint32_t, CDepths> depths;
};

// Connection threads may still run commands at exit.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

// The registry lock, for one table operation or a whole reload; never held
// while a command runs.
class CRegistryHold {
public:
    explicit CRegistryHold(std::int32_t line) : locker_(GetState().lock, __FILE__, line) {}

private:
    CCriticalSectionInt::CLocker locker_;
};

// One level of the calling thread's nesting of one run operation, given
// back on every way out.
class CNestingLevel {
public:
    explicit CNestingLevel(std::int32_t CDepths::*counter) : counter_(counter) {
        const CRegistryHold hold(__LINE__);
        depth_ = ++(GetState().depths[UPlatform::GetCurrentThreadID()].*counter_);
    }
    ~CNestingLevel() {
        const CRegistryHold hold(__LINE__);
        std::map<std::uint32_t, CDepths>& depths = GetState().depths;
        const auto entry = depths.find(UPlatform::GetCurrentThreadID());
        --(entry->second.*counter_);
        if (entry->second.exec == 0 && entry->second.line == 0) depths.erase(entry);
    }
    CNestingLevel(const CNestingLevel&) = delete;
    CNestingLevel& operator=(const CNestingLevel&) = delete;

    bool AtLimit() const { return depth_ == kMaxNesting; }

private:
    std::int32_t CDepths::*const counter_;
    std::int32_t depth_ = 0;
};

// The registry's log lines name the calling thread.
void LogDebug(const std::string& message) {
    ULog::Log(ULog::kFacilityUser, ULog::kLevelDebug, "", message);
}

void RemovePrefix(std::string& line) {
    if (HasPrefix(line, kPrefix)) line.erase(0, std::strlen(kPrefix));
}

// A failure of the lookup or the command becomes a message and -40.
template <class Body>
std::int32_t RunReportingFailures(Cmd::CCommand::Output& output, Body body) {
    try {
        return body();
    } catch (const std::exception& failure) {
        output.Write("Command failed: %0", {failure.what()});
        LogDebug(std::string("Exception caught while executing command: ") + failure.what());
    } catch (...) {
        output.WriteLine("Command failed");
        LogDebug("Unexpected exception caught while executing command");
    }
    return kCommandFailed;
}

// The command the typed name resolves to, with a reference of the caller's
// own, so that unbinding it meanwhile destroys it only after its run;
// null when no name begins with the typed one.
CSharedPtr<Cmd::CCommand> Resolve(const std::string& typed) {
    const CRegistryHold hold(__LINE__);
    const std::string name = GetNonAmbiguousName(typed);
    if (name.empty()) return CSharedPtr<Cmd::CCommand>();
    return CSharedPtr<Cmd::CCommand>(GetCommand(name), true);
}

// One line of ExecWithDefault.
std::int32_t RunLine(std::uint32_t userSlotID, const std::string& line, const std::string& defaultCommand,
                     Cmd::CCommand::Output& output) {
    if (line.empty()) return 0;
    const CNestingLevel level(&CDepths::line);
    if (level.AtLimit()) {
        LogDebug("Recurse limit reached");
        return kNestingLimit;
    }
    std::string text = line;
    if (HasPrefix(text, kPrefix))
        RemovePrefix(text);
    else
        text = defaultCommand + " " + text;
    Cmd::CCommand::Input input(text);
    return RunReportingFailures(output, [&]() -> std::int32_t {
        const CSharedPtr<Cmd::CCommand> command = Resolve(input.GetCommandName());
        if (!command) {
            output.Write("Command not found: %0", {input.GetCommandName()});
            return kCommandNotFound;
        }
        return command->Run(userSlotID, input, output);
    });
}

// The entry of the formatted name; the caller holds the registry.
std::map<std::string, CStack>::iterator FindEntry(const std::string& name) {
    std::map<std::string, CStack>& table = GetState().table;
    std::string key = name;
    FormatName(key);
    const auto entry = table.find(key);
    if (entry == table.end()) Raise<std::invalid_argument>(QUOR_WHERE, "No such alias: " + name);
    return entry;
}

void CountCategory(const std::string& category, std::int32_t change) {
    CCategoryCounts& categories = GetState().categories;
    if ((categories[category] += change) == 0) categories.erase(category);
}

}  // namespace

void FormatName(std::string& name) {
    if (name.size() >= 2 && name.compare(0, 2, "::") == 0) return;
    ToLower(name);
}

void Bind(const std::string& name, Cmd::CCommand* command) {
    const CRegistryHold hold(__LINE__);
    std::string key = name;
    FormatName(key);
    GetState().table[key].emplace_back(command, true);
    CountCategory(command->GetCategory(), 1);
}

void Unbind(const std::string& name) {
    const CRegistryHold hold(__LINE__);
    State& state = GetState();
    const auto entry = FindEntry(name);
    CStack stack = std::move(entry->second);
    state.table.erase(entry);
    for (CSharedPtr<Cmd::CCommand>& command : stack) {
        CountCategory(command->GetCategory(), -1);
        command.Reset();
    }
}

void UnbindAll() {
    const CRegistryHold hold(__LINE__);
    State& state = GetState();
    while (!state.table.empty()) Unbind(std::string(state.table.begin()->first));
    const std::int32_t left = static_cast<std::int32_t>(state.categories.size());
    ULog::LogUser(CheckLevel(left != 0), QUOR_WHERE, ToString(left));
}

std::vector<std::string> GetNames() {
    const CRegistryHold hold(__LINE__);
    std::vector<std::string> names;
    for (const auto& entry : GetState().table) names.push_back(entry.first);
    return names;
}

void GetNamesByPrefix(const std::string& prefix, std::vector<std::string>& names) {
    const CRegistryHold hold(__LINE__);
    const std::map<std::string, CStack>& table = GetState().table;
    names.clear();
    std::string word = prefix;
    FormatName(word);
    for (auto entry = table.lower_bound(word); entry != table.end(); ++entry) {
        const std::string& name = entry->first;
        if (name.size() < word.size()) continue;
        if (name.compare(0, word.size(), word) != 0) break;
        names.push_back(name);
    }
}

std::string GetNonAmbiguousName(const std::string& word) {
    const CRegistryHold hold(__LINE__);
    std::vector<std::string> names;
    try {
        GetNamesByPrefix(word, names);
    } catch (...) {
        return std::string();
    }
    return names.empty() ? std::string() : names.front();
}

Cmd::CCommand* GetCommand(const std::string& name) {
    const CRegistryHold hold(__LINE__);
    return FindEntry(name)->second.back().Get();
}

CCommandTable GetCommands() {
    const CRegistryHold hold(__LINE__);
    CCommandTable snapshot;
    for (const auto& entry : GetState().table) {
        std::vector<Cmd::CCommand*>& commands = snapshot[entry.first];
        for (const CSharedPtr<Cmd::CCommand>& command : entry.second) commands.push_back(command.Get());
    }
    return snapshot;
}

CCategoryCounts GetClasses() {
    const CRegistryHold hold(__LINE__);
    return GetState().categories;
}

std::int32_t Exec(std::uint32_t userSlotID, const std::string& line, Cmd::CCommand::Output& output) {
    const CNestingLevel level(&CDepths::exec);
    if (level.AtLimit()) {
        output.WriteLine("[Stack Overflow]");
        return kNestingLimit;
    }
    std::string text = line;
    RemovePrefix(text);
    Cmd::CCommand::Input input(text);
    return RunReportingFailures(output, [&]() -> std::int32_t {
        const CSharedPtr<Cmd::CCommand> command = Resolve(input.GetCommandName());
        if (!command) return kCommandNotFound;
        return command->Run(userSlotID, input, output);
    });
}

std::int32_t ExecWithDefault(std::uint32_t userSlotID, const std::string& text,
                             const std::string& defaultCommand, Cmd::CCommand::Output& output) {
    std::size_t start = 0;
    for (;;) {
        // A CR LF anywhere wins over an earlier lone LF or CR.
        std::size_t cut = text.find("\r\n", start);
        std::size_t width = 2;
        if (cut == std::string::npos) {
            cut = text.find_first_of('\n', start);
            if (cut == std::string::npos) cut = text.find_first_of('\r', start);
            width = 1;
        }
        if (cut == std::string::npos) return RunLine(userSlotID, text.substr(start), defaultCommand, output);
        RunLine(userSlotID, text.substr(start, cut - start), defaultCommand, output);
        start = cut + width;
    }
}

std::string EvalTcl(const std::string& script) { return UKernel::EvalTcl(script); }

void Init() {
    static std::unique_ptr<UCommands::CReloadCommand> reloader;
    reloader = std::make_unique<UCommands::CReloadCommand>();
}

void Reload() {
    // One step for every other thread: a line run meanwhile finds the old
    // set or the new one, never a table emptied for the rebinding.
    const CRegistryHold hold(__LINE__);
    UnbindAll();
    KernelCommands::Register();
    NSCommands::Register();
}

}  // namespace UCommandManager
