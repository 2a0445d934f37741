#pragma once

// Enters the telnet services in the protocol registry: "tclsh", then
// "telnetchat".

namespace textservices {

void RegisterServerKinds();

}  // namespace textservices
