#pragma once

#include "kernel/core/Reloader.h"

namespace UKernel {

// The reloader "tcl": a fresh interpreter, Tcl's own initialisation, the
// program's preparation, then every `vek-script` text at global level.
class CReloadTcl : public CReloader {
public:
    CReloadTcl();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

}  // namespace UKernel
