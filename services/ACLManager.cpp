#include "services/ACLManager.h"

#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "kernel/Check.h"
#include "kernel/Options.h"
#include "kernel/ServerAPISimple.h"
#include "kernel/StringUtils.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/InternetAddress.h"
#include "services/ACL.h"

namespace UACLManager {
namespace {

struct Ban {
    std::uint32_t ip;
    std::int64_t bannedAt;  // kept, never read: bans do not expire
};

CCriticalSection gLock;
std::map<std::string, CACL> gLists;
std::list<Ban> gBans;
std::map<std::uint32_t, long> gConnections;
long gConnectionLimit = 0;

const char* const kMaxConnPerIP = "max-conn-per-ip";

}  // namespace

CReloadACL::CReloadACL() : CReloader("acl") {}

void CReloadACL::Reload(const CXMLSimple::Entries& configuration) { UACLManager::Reload(configuration); }

void Init() {
    static std::unique_ptr<CReloadACL> reloader;
    reloader = std::make_unique<CReloadACL>();
    UOptionsManager::AddOptionsReader(&ReadOptions);
    CServerAPISimple::CConnectionScreen screen;
    screen.isIPBanned = &IsIPBanned;
    screen.checkACL = &CheckACL;
    CServerAPISimple::SetConnectionScreen(screen);
}

void Reload(const CXMLSimple::Entries& configuration) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    gLists.clear();
    const auto range = configuration.equal_range("vek-acl");
    for (auto entry = range.first; entry != range.second; ++entry) {
        const auto name = entry->second.find("name");
        if (name == entry->second.end()) continue;
        gLists.erase(name->second);
        gLists.emplace(name->second, CACL(entry->second));
    }
}

std::uint8_t CheckACL(const std::string& name, const CInternetAddress& peer, std::uint8_t defaultVerdict,
                      bool* found) {
    if (found) *found = false;
    std::optional<CACL> list;
    {
        CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
        const auto entry = gLists.find(name);
        if (entry == gLists.end()) return defaultVerdict;
        list.emplace(entry->second);
    }
    if (found) *found = true;
    // Outside the lock: a slow hook must not hold up the others.
    const std::uint8_t verdict = list->CheckAddress(peer);
    return verdict == CACL::kUndecided ? defaultVerdict : verdict;
}

void BanIP(std::uint32_t ip) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    gBans.push_back({ip, static_cast<std::int64_t>(std::time(nullptr))});
}

void UnbanIP(std::uint32_t ip) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    for (auto ban = gBans.begin(); ban != gBans.end(); ++ban) {
        if (ban->ip == ip) {
            gBans.erase(ban);
            return;
        }
    }
}

bool IsIPBanned(std::uint32_t ip) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    for (const Ban& ban : gBans)
        if (ban.ip == ip) return true;
    return false;
}

void AddConnection(std::uint32_t ip) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    const auto count = gConnections.find(ip);
    if (count == gConnections.end()) {
        gConnections[ip] = 1;
        return;
    }
    const bool tooMany = gConnectionLimit != 0 && count->second + 1 > gConnectionLimit;
    Check<too_many_connections>(CheckLevel(tooMany), QUOR_WHERE, "Too many host connections");
    ++count->second;
}

void RemoveConnection(std::uint32_t ip) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    const auto count = gConnections.find(ip);
    if (count == gConnections.end()) return;
    if (count->second <= 1)
        gConnections.erase(count);
    else
        --count->second;
}

void ReadOptions() {
    // Asked before the lock is taken: the options' Tcl hook may run
    // anything, also what waits for a thread that needs this lock.
    const long limit = StringTo<long>(UOptionsManager::GetOption(kMaxConnPerIP, ""));
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    gConnectionLimit = limit;
}

}  // namespace UACLManager
