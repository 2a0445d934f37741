#pragma once

// Announces the server to every tracker that the configuration names and
// enables, one registration cycle after another on a thread of its own.
// Each `vek-tracker` element's "type" names the tracker kind that knows how
// to register on that sort of tracker.

#include <string>

#include "directory/VEKTracker.h"
#include "kernel/core/Reloader.h"
#include "kernel/net/TrackerKind.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/Thread.h"

namespace UTrackerManager {

class CReloadTracker : public CReloader {
public:
    CReloadTracker();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Runs until the process ends; it has no slot and is never told to stop.
class CTrackerThread : public CThread {
public:
    void Run() override;
};

// Start-up, once: the kinds, the reloader "tracker", then the thread.
// listingService: the base address of the kind "ombrel".
void Init(const std::string& listingService = kListingServiceAddress);
// The kinds this server knows; lookups are exact and case-sensitive.
void RegisterTrackerKinds(const std::string& listingService = kListingServiceAddress);
// kind lives as long as the process.
void RegisterTrackerKind(const std::string& name, CTracker& kind);

void Reload(const CXMLSimple::Entries& configuration);
// One cycle over the list as it was when the cycle began.
void RegisterOnTrackers();
// One list entry; what a kind throws is logged, never passed on.
void RegisterOnTracker(const StringMap& attributes);
void Dispatch(const std::string& kind, const StringMap& attributes);
// The pause after a cycle: the option "tracker-delay" in seconds.
std::uint32_t GetCycleDelaySeconds();

}  // namespace UTrackerManager
