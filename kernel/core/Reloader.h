#pragma once

#include <map>
#include <string>

#include "kernel/xml/XMLSimple.h"

// A named, reloadable part of the configuration. Constructing one registers
// it under its name in the one process-wide registry; destroying it removes
// it. Reloaders are created on the kernel thread during start-up and live
// until the process ends.
class CReloader {
public:
    // Throws std::logic_error when the name is taken already (the object is
    // then not registered).
    explicit CReloader(const std::string& name);
    // Never throws: a name already gone from the registry is only logged.
    virtual ~CReloader();
    CReloader(const CReloader&) = delete;
    CReloader& operator=(const CReloader&) = delete;

    // Re-reads the owner's part of the configuration; kernel thread only.
    virtual void Reload(const CXMLSimple::Entries& configuration) = 0;
    virtual const std::string& GetName() const;
    virtual std::string GetNameCopy() const;

private:
    std::string name_;
};

namespace UReloadManager {

// The registry, by name in byte-wise order; it owns none of the reloaders.
// Read and changed on the kernel thread only.
using Registry = std::map<std::string, CReloader*>;
const Registry& GetReloaders();

// The configuration file, relative to the current directory.
void SetConfigurationPath(const std::string& path);

// Asks the kernel thread to reload the reloaders whose names match the
// wildcard pattern (empty: all). Returns at once, from any thread. Each
// request runs on its own, unless a few wait already and one of them is for
// the same pattern or for "*": that one then serves it.
void RequestReload(const std::string& what);
void RequestReloadAll();
// The kernel thread's side: one request for this pattern is being served
// and waits no more.
void TakeRequest(const std::string& what);

// Reads the configuration file into the current document and, when out is
// not null, copies the document there. On failure the current document is
// unchanged and the reader's exception goes on.
void Reload(CXMLSimple::Entries* out);
// A copy of the current document; any thread.
CXMLSimple::Entries GetConfiguration();

}  // namespace UReloadManager
