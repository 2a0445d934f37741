// The program's composition with the directory services the tests name in
// the environment they start it with: the listing service's base address,
// the update service's address and the update check's pause in seconds
// (before the first check and between checks). Unset, the program's own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ProgramComposition.h"
#include "gui/ProgramEntry.h"

namespace {

UProgram::CDirectoryServices NamedServices() {
    UProgram::CDirectoryServices services;
    if (const char* listing = std::getenv("QUOR_TEST_LISTING_SERVICE")) services.listingService = listing;
    if (const char* update = std::getenv("QUOR_TEST_UPDATE_SERVICE")) services.updateService = update;
    if (const char* pause = std::getenv("QUOR_TEST_UPDATE_SECONDS")) {
        // At least a second: the check must not spin.
        const auto seconds = static_cast<std::uint32_t>(std::max(std::atol(pause), 1L));
        services.updateSchedule = {seconds, seconds};
    }
    return services;
}

}  // namespace

void ComposeProgram() { UProgram::ComposeServer(NamedServices()); }
