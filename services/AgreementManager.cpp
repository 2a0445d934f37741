#include "services/AgreementManager.h"

#include <map>
#include <memory>
#include <optional>

#include "kernel/core/PathBase.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "platform/win32/CriticalSection.h"
#include "services/TextSource.h"

namespace UAgreementManager {
namespace {

struct State {
    CCriticalSection lock;
    std::map<std::string, CXML::Attributes> sources;
};

// Peer threads may still ask for agreements at exit.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

const char* const kSourcePath = "vek-agreement";
const char* const kDefaultFile = "Agreement.txt";

// The source's element, or nothing for a name that is not configured.
std::optional<CXML::Attributes> FindSource(const std::string& name) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    const auto source = state.sources.find(name);
    if (source == state.sources.end()) return std::nullopt;
    return source->second;
}

}  // namespace

CReloadAgreement::CReloadAgreement() : CReloader("agreement") {}

void CReloadAgreement::Reload(const CXMLSimple::Entries& configuration) {
    UAgreementManager::Reload(configuration);
}

void Init() {
    static std::unique_ptr<CReloadAgreement> reloader;
    reloader = std::make_unique<CReloadAgreement>();
}

void Reload(const CXMLSimple::Entries& configuration) {
    std::map<std::string, CXML::Attributes> sources;
    const auto range = configuration.equal_range(kSourcePath);
    for (auto element = range.first; element != range.second; ++element) {
        const auto name = element->second.find("name");
        sources[name == element->second.end() ? std::string() : name->second] = element->second;
    }
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    state.sources.swap(sources);
}

std::string GetAgreement(const std::string& name) {
    if (const auto source = FindSource(name)) {
        if (auto text = UTextSource::Query(*source, &ReadAgreementFile)) return *text;
    }
    try {
        return ReadAgreementFile(kDefaultFile);
    } catch (const std::exception&) {
        ULog::LogMessage(ULog::kLevelDebug, "No agreements found named: " + name);
        throw no_agreement("No agreement found with name \"" + name + "\"", name);
    }
}

std::string ReadAgreementFile(const std::string& relativePath) {
    std::string path = UPathBase::GetPathBase() + UKernel::kPathSeparator + relativePath;
    UKernel::ConvertPath(path);
    return UTextSource::ReadLines(path, "Can't open relative agreement file: " + relativePath);
}

}  // namespace UAgreementManager
