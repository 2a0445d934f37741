#pragma once

// The program's composition: the one place that knows every subsystem and
// plugs them into the kernel's hooks, in the order the server starts them.
#include <string>

#include "directory/UpdateCheck.h"
#include "directory/VEKTracker.h"

namespace UProgram {

// Where the maker's services are and how often the update check asks: the
// program's own addresses and pauses unless a program built for tests
// names stand-ins.
struct CDirectoryServices {
    std::string listingService = kListingServiceAddress;
    std::string updateService = UBuildNumber::kUpdateAddress;
    UBuildNumber::CCheckSchedule updateSchedule;
};

// Adds the server's own hooks; once, before UKernel::Main. A program that
// extends the server adds its own hooks after these.
void ComposeServer(const CDirectoryServices& services = {});

}  // namespace UProgram
