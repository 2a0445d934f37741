#include "kernel/core/Options.h"

#include <memory>
#include <vector>

#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/core/Kernel.h"
#include "tcl/wrap/TclObject.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"

namespace UOptionsManager {
namespace {

const char* const kOptionsPath = "vek-options";
const char* const kHookAttribute = "onquery";
const char* const kPass = "PASS";

struct State {
    const std::unique_ptr<CCriticalSectionInt> lock = UPlatform::NewCriticalSection();
    std::map<std::string, std::string> options;
    std::string hook;
    std::vector<std::function<void()>> readers;
    std::unique_ptr<CReloadOptions> reloader;
};

// Never destroyed: detached threads may still ask for options while the
// process ends.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

// The hook's name, the option's name and the default as one list, so that
// each reaches the procedure as one word whatever it holds.
std::string HookCall(const std::string& hook, const std::string& name,
                     const std::string& defaultValue) {
    UTcl::CObject list;
    list.NewList();
    UTcl::CObjectHolder hold(list);
    list.AppendElementToList(hook);
    list.AppendElementToList(name);
    list.AppendElementToList(defaultValue);
    return list.GetString();
}

}  // namespace

CReloadOptions::CReloadOptions() : CReloader("options") {}

void CReloadOptions::Reload(const CXMLSimple::Entries& configuration) {
    UOptionsManager::Reload(configuration);
}

void Init() {
    State& state = GetState();
    state.reloader = std::make_unique<CReloadOptions>();
}

void AddOptionsReader(std::function<void()> reader) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    state.readers.push_back(std::move(reader));
}

void Reload(const CXMLSimple::Entries& configuration) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    state.options.clear();
    state.hook.clear();
    const auto range = configuration.equal_range(kOptionsPath);
    for (auto element = range.first; element != range.second; ++element) {
        for (const auto& attribute : element->second) {
            if (attribute.first == kHookAttribute)
                state.hook = attribute.second;
            else
                state.options[attribute.first] = attribute.second;
        }
    }
    // The lock is re-entrant: the readers query options on this thread.
    for (const auto& reader : state.readers) reader();
}

std::string GetOption(const std::string& name, const std::string& defaultValue) {
    State& state = GetState();
    std::string hook;
    {
        CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
        hook = state.hook;
    }
    // Without the lock: the kernel thread may need it while it answers.
    if (!hook.empty()) {
        std::string answer = UKernel::EvalTcl(HookCall(hook, name, defaultValue));
        if (answer != kPass) return answer;
    }
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    const auto option = state.options.find(name);
    return option != state.options.end() ? option->second : defaultValue;
}

bool GetBooleanOption(const std::string& name, bool defaultValue) {
    const std::string value = GetOption(name, defaultValue ? "1" : "0");
    return value == "1" || value == "yes" || value == "on";
}

}  // namespace UOptionsManager
