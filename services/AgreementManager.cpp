/*
 * Finds the text of a named agreement in a table of configured sources, with one fixed file as the
 * fallback. Reload hands the configuration to the table, the state these functions share;
 * GetAgreement looks the name up there and lets the source produce its text.
 */
#include "services/AgreementManager.h"

#include <memory>

#include "kernel/core/PathBase.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "services/TextSource.h"

namespace UAgreementManager {
namespace {

// Peer threads may still ask for agreements at exit.
UTextSource::CSourceTable& GetSources() {
    static CProcessLifetime<UTextSource::CSourceTable> sources;
    return *sources;
}

const char* const kSourcePath = "vek-agreement";
const char* const kDefaultFile = "Agreement.txt";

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
    GetSources().Reload(configuration, kSourcePath);
}

std::string GetAgreement(const std::string& name) {
    if (const auto source = GetSources().Find(name)) {
        // A source that yields no text falls through to the default file, like an unknown name.
        // This stands outside the try, so an exception leaving Query reaches the caller unchanged.
        if (auto text = UTextSource::Query(*source, &ReadAgreementFile)) return *text;
    }
    try {
        return ReadAgreementFile(kDefaultFile);
    } catch (const std::exception&) {
        // The file's own error is replaced, so the caller gets the name it asked for.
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
