#pragma once

#include <stdexcept>
#include <string>

#include "kernel/core/Reloader.h"

// The named agreement sources of the configuration (`vek-agreement`) and
// the text of one of them. Any thread; a source's hook runs on the kernel
// thread while the caller waits: never ask holding the users lock.
namespace UAgreementManager {

// No agreement to show; name is the one asked for (empty when the failure
// is not about a named agreement).
class no_agreement : public std::runtime_error {
public:
    explicit no_agreement(const std::string& what, const std::string& name = std::string())
        : std::runtime_error(what), name(name) {}
    std::string name;
};

// The reloader "agreement": rebuilds the table of sources.
class CReloadAgreement : public CReloader {
public:
    CReloadAgreement();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Creates the reloader "agreement".
void Init();
void Reload(const CXMLSimple::Entries& configuration);

// The named source's text, the empty name for the default; a name that is
// not configured, or a source whose rules all fail, reads "Agreement.txt"
// of the base folder. Throws no_agreement when that fails too.
std::string GetAgreement(const std::string& name);
// A file relative to the server base folder, read whole.
std::string ReadAgreementFile(const std::string& relativePath);

}  // namespace UAgreementManager
