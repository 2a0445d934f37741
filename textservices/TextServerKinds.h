#pragma once

// Enters the text services in the protocol registry: "tclsh",
// "telnetchat", then "tclserv".

namespace textservices {

void RegisterServerKinds();

}  // namespace textservices
