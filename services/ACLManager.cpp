/*
 * Keeps the named access lists, the bans and the connection counts per address in one process-wide
 * state behind one lock. Reload replaces the lists, and InstallConnectionScreen hands the ban and
 * list checks to the listening servers. ReadOptions sets the limit that AddConnection tests. An
 * AddConnection that returns is to be paired with one RemoveConnection; one that throws has
 * counted nothing. Tcl may run in CheckACL and ReadOptions, and both let it run without the lock.
 */
#include "services/ACLManager.h"

#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "kernel/log/Check.h"
#include "kernel/core/Options.h"
#include "kernel/net/ServerAPISimple.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/CriticalSection.h"
#include "kernel/net/InternetAddress.h"
#include "services/ACL.h"

namespace UACLManager {
namespace {

struct Ban {
    std::uint32_t ip;
    std::int64_t bannedAt;  // kept, never read: bans do not expire
};

struct State {
    CCriticalSection lock;
    std::map<std::string, CACL> lists;
    std::list<Ban> bans;
    // Holds only addresses with at least one connection: RemoveConnection erases an entry rather
    // than leave it at 0.
    std::map<std::uint32_t, long> connections;
    // 0 sets no limit.
    long connectionLimit = 0;
};

// Listener and peer threads may still screen connections at exit.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

const char* const kMaxConnPerIP = "max-conn-per-ip";

}  // namespace

CReloadACL::CReloadACL() : CReloader("acl") {}

void CReloadACL::Reload(const CXMLSimple::Entries& configuration) { UACLManager::Reload(configuration); }

void Init() {
    static std::unique_ptr<CReloadACL> reloader;
    reloader = std::make_unique<CReloadACL>();
}

void InstallConnectionScreen() {
    CServerAPISimple::CConnectionScreen screen;
    screen.isIPBanned = &IsIPBanned;
    screen.checkACL = &CheckACL;
    CServerAPISimple::AddConnectionScreen(screen);
}

void Reload(const CXMLSimple::Entries& configuration) {
    State& state = GetState();
    // Held over the whole rebuild, so that no CheckACL finds the lists cleared but not yet filled.
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    state.lists.clear();
    const auto range = configuration.equal_range("vek-acl");
    for (auto entry = range.first; entry != range.second; ++entry) {
        const auto name = entry->second.find("name");
        if (name == entry->second.end()) continue;
        // emplace would keep a list already there; erasing it first lets the last element of a
        // name win.
        state.lists.erase(name->second);
        state.lists.emplace(name->second, CACL(entry->second));
    }
}

std::uint8_t CheckACL(const std::string& name, const CInternetAddress& peer, std::uint8_t defaultVerdict,
                      bool* found) {
    if (found) *found = false;
    // A copy of the list, since a Reload may clear the map while the check runs without the lock.
    std::optional<CACL> list;
    {
        State& state = GetState();
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        const auto entry = state.lists.find(name);
        if (entry == state.lists.end()) return defaultVerdict;
        list.emplace(entry->second);
    }
    if (found) *found = true;
    // Outside the lock: a slow hook must not hold up the others.
    const std::uint8_t verdict = list->CheckAddress(peer);
    return verdict == CACL::kUndecided ? defaultVerdict : verdict;
}

// An address banned twice is listed twice, and UnbanIP takes out one entry a call.
void BanIP(std::uint32_t ip) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    state.bans.push_back({ip, static_cast<std::int64_t>(std::time(nullptr))});
}

void UnbanIP(std::uint32_t ip) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    for (auto ban = state.bans.begin(); ban != state.bans.end(); ++ban) {
        if (ban->ip == ip) {
            state.bans.erase(ban);
            return;
        }
    }
}

bool IsIPBanned(std::uint32_t ip) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    for (const Ban& ban : state.bans)
        if (ban.ip == ip) return true;
    return false;
}

void AddConnection(std::uint32_t ip) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    const auto count = state.connections.find(ip);
    if (count == state.connections.end()) {
        state.connections[ip] = 1;
        return;
    }
    // With a limit of 3 and 3 connections counted, 3 + 1 > 3 refuses the fourth. The throw comes
    // before the increment, so the count stays 3.
    const bool tooMany = state.connectionLimit != 0 && count->second + 1 > state.connectionLimit;
    Check<too_many_connections>(CheckLevel(tooMany), QUOR_WHERE, "Too many host connections");
    ++count->second;
}

void RemoveConnection(std::uint32_t ip) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    const auto count = state.connections.find(ip);
    if (count == state.connections.end()) return;
    if (count->second <= 1)
        state.connections.erase(count);
    else
        --count->second;
}

void ReadOptions() {
    // Asked before the lock is taken: the options' Tcl hook may run
    // anything, also what waits for a thread that needs this lock.
    const long limit = StringTo<long>(UOptionsManager::GetOption(kMaxConnPerIP, ""));
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    // Bears on later AddConnection calls alone: connections already counted stay, even above a
    // lowered limit.
    state.connectionLimit = limit;
}

}  // namespace UACLManager
