#pragma once

// The tracker kind "ombrel": lists the server on the server-listing web
// service. A one-time token is fetched, answered with a digest, and the
// listing record posted as a multipart form, all on the tracker thread.

#include <cstdint>
#include <string>

#include "directory/HttpTransfer.h"
#include "kernel/net/TrackerKind.h"

// No real service exists yet: a reserved name, so nothing leaves the machine.
inline constexpr char kListingServiceAddress[] = "http://ombrel.quorserver.invalid";
// The text agreed with the service, appended to each token before the
// digest: the default of a `vek-tracker` element's "answer".
inline constexpr char kDefaultListingAnswer[] = "Quor servers answer the listing service: we are who we say we are, yes?";

class CVEKTracker : public UTrackerManager::CTracker {
public:
    // base: the service's address before "/gettoken/" and "/add/".
    explicit CVEKTracker(std::string base = kListingServiceAddress,
                         const UDirectory::CHttpTimeouts& timeouts = UDirectory::kServiceTimeouts);

    void Register(const std::string& serverName, const std::string& description, std::uint32_t connectedUsers,
                  const StringMap& attributes) override;

private:
    const std::string base_;
    const UDirectory::CHttpTimeouts timeouts_;
};
