#pragma once

// The tracker kind "ombrel": lists the server on the server-listing web
// service. A one-time token is fetched, answered with a digest, and the
// listing record posted as a multipart form, all on the tracker thread.

#include <cstdint>
#include <string>

#include "kernel/net/TrackerKind.h"

inline constexpr char kListingServiceAddress[] = "http://ombrel.quorserver.org";

class CVEKTracker : public UTrackerManager::CTracker {
public:
    // base: the service's address before "/gettoken/" and "/add/".
    explicit CVEKTracker(std::string base = kListingServiceAddress);

    void Register(const std::string& serverName, const std::string& description, std::uint32_t connectedUsers,
                  const StringMap& attributes) override;

private:
    const std::string base_;
};
