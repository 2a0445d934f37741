/*
 * Gathers the rules in a local table and installs them with one SetRules call at the end, so
 * routing stays as it was while the entries are read.
 */
#include "kernel/log/LogReload.h"

#include <vector>

namespace ULog {

void Reload(const CXMLSimple::Entries& configuration) {
    std::vector<CRule> rules;
    bool seen = false;
    for (const auto& entry : configuration) {
        if (entry.first != "vek-log") continue;
        seen = true;
        const CXML::Attributes& attributes = entry.second;
        const auto facility = attributes.find("facility");
        const auto level = attributes.find("level");
        const auto target = attributes.find("target");
        if (facility == attributes.end() || level == attributes.end() ||
            target == attributes.end())
            continue;
        rules.push_back({facility->second, level->second, target->second});
    }
    // An incomplete element still sets seen: if the only vek-log element lacks its target, the
    // table becomes empty and this default is not added.
    if (!seen) rules.push_back({"*", "%", "/dev/stdout"});
    SetRules(rules);
}

CReloadLog::CReloadLog() : CReloader("log") {}

void CReloadLog::Reload(const CXMLSimple::Entries& configuration) { ULog::Reload(configuration); }

}  // namespace ULog
