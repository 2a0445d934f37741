#pragma once

// The tracker kind "hotline": a small UDP datagram, sent three times, that
// announces the server to a Hotline tracker. Nothing comes back, so whether
// it took is never known; the next pass simply sends again.

#include <cstdint>
#include <string>

#include "kernel/net/TrackerKind.h"

namespace UHotline {

class CHotlineTracker : public UTrackerManager::CTracker {
public:
    static constexpr std::uint16_t kDefaultTrackerPort = 5499;
    static constexpr std::uint16_t kDefaultHotlinePort = 5500;

    void Register(const std::string& serverName, const std::string& description, std::uint32_t connectedUsers,
                  const StringMap& attributes) override;

    // The sum of the MD5 digest's four little-endian words: stays the same
    // while the name and description do.
    static std::uint32_t ComputeServerId(const std::string& text);
    // The datagram as the tracker reads it.
    static std::string MakeDatagram(std::uint16_t hotlinePort, std::uint32_t connectedUsers, std::uint32_t serverID,
                                    const std::string& serverName, const std::string& description,
                                    const std::string& password);
};

}  // namespace UHotline
