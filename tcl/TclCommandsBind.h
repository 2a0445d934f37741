#pragma once

namespace UTcl {
class CInterp;
}

// The scripts' hold on the event bindings: bind and unbind procedures to
// the events the chat and news services fire, list the table and fire
// bindings themselves.
namespace UTclCommandsBind {

void Register(UTcl::CInterp& interp);

}  // namespace UTclCommandsBind
