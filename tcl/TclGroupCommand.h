#pragma once

// The shape of the `::vek::` commands that bridge one service call: a body
// that is a plain function of the words after the command word, behind the
// count check.

#include <cstdint>
#include <string>

#include <tcl.h>

#include "kernel/text/StringUtils.h"
#include "tcl/TclCommandsKernelBody.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"

namespace UTclGroup {

// The kernel group's command shape, shared by every group.
using UTclCommandsKernel::Body;
using UTclCommandsKernel::CmdOf;
using UTclCommandsKernel::kNoUsage;
using UTclCommandsKernel::WordOr;

// The words after the command word, once at least min of them are there;
// words beyond what a command uses are ignored.
inline StringVector Words(UTcl::CInterp& interp, int objc, Tcl_Obj* const objv[], int min, const char* usage) {
    return UTclCommandsKernel::Arguments(interp, objc, objv, min, usage);
}

// A slot or chat ID: an unsigned 32-bit decimal number, 0 for a word that
// does not begin with one.
std::uint32_t IDOf(const std::string& word);

// Each ID in unsigned decimal, in the order given.
template <class IDs>
void SetIDListResult(UTcl::CInterp& interp, const IDs& ids) {
    StringVector texts;
    for (const std::uint32_t id : ids) texts.push_back(ToString(id));
    interp.SetResult(texts);
}

}  // namespace UTclGroup
