#pragma once

#include <string>

#include "kernel/log/Log.h"
#include "kernel/core/Reloader.h"
#include "kernel/xml/XMLSimple.h"

// The log's part of the configuration, apart from kernel/Log.h so that
// every unit that logs need not see the configuration document.
namespace ULog {

// Rebuilds the routing rules from the vek-log elements (facility, level,
// target; level "%" stands for "emerg" to "info"); an element lacking one of
// the three is skipped. Without any vek-log element every facility goes to
// "/dev/stdout" at "emerg" to "info".
void Reload(const CXMLSimple::Entries& configuration);

// The reloader "log", created once by ULog::Init.
class CReloadLog : public CReloader {
public:
    CReloadLog();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

}  // namespace ULog
