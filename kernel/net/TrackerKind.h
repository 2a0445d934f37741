#pragma once

// A kind of directory that lists this server. The tracker thread calls
// Register once per enabled element of the kind in every registration pass
// and logs what it throws; the kinds live as long as the process.

#include <cstdint>
#include <string>

#include "kernel/text/StringUtils.h"

namespace UTrackerManager {

class CTracker {
public:
    CTracker() = default;
    virtual ~CTracker() = default;
    CTracker(const CTracker&) = delete;
    CTracker& operator=(const CTracker&) = delete;

    // attributes: those of the tracker element, "type" and "enabled" included.
    virtual void Register(const std::string& serverName, const std::string& description,
                          std::uint32_t connectedUsers, const StringMap& attributes) = 0;
};

}  // namespace UTrackerManager
