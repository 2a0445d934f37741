#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernel/core/Reloader.h"

class CInternetAddress;

// The access lists by name, the ban list and the count of logged-in
// connections per address with its limit "max-conn-per-ip". Memory only:
// bans and counts survive reloads, not a restart. Any thread.
namespace UACLManager {

class too_many_connections : public std::runtime_error {
public:
    too_many_connections() : std::runtime_error("Too many host connections") {}
    explicit too_many_connections(const std::string& what) : std::runtime_error(what) {}
};

// The reloader "acl": rebuilds the lists from the `vek-acl` elements.
class CReloadACL : public CReloader {
public:
    CReloadACL();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Creates the reloader "acl".
void Init();
// Lets the listening servers screen their connections against the bans and
// the lists; once, from the program's composition.
void InstallConnectionScreen();
void Reload(const CXMLSimple::Entries& configuration);

// The verdict (0 allow, 1 deny, 2 undecided) of the named list on the peer,
// undecided giving way to defaultVerdict; an unknown name gives
// defaultVerdict with *found false. A list's Tcl hook runs on the kernel
// thread while this one waits: never call it holding a lock the kernel
// thread may need.
std::uint8_t CheckACL(const std::string& name, const CInternetAddress& peer, std::uint8_t defaultVerdict,
                      bool* found);

// Addresses in network byte order.
void BanIP(std::uint32_t ip);
void UnbanIP(std::uint32_t ip);
bool IsIPBanned(std::uint32_t ip);
// Throws too_many_connections past the limit; the first connection of an
// address always passes.
void AddConnection(std::uint32_t ip);
void RemoveConnection(std::uint32_t ip);
// Reads "max-conn-per-ip"; registered as an options reader.
void ReadOptions();

}  // namespace UACLManager
