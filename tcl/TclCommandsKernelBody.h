#pragma once

// The shape shared by the kernel group's commands: a body that is a plain
// function of the words after the command word, behind the count check.

#include <cstddef>
#include <string>

#include <tcl.h>

#include "kernel/text/StringUtils.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"

namespace UTclCommandsKernel {

// The words after the command word, once at least min of them are there;
// words beyond what a command uses are ignored.
StringVector Arguments(UTcl::CInterp& interp, int objc, Tcl_Obj* const objv[], int min,
                       const char* usage);

inline std::string WordOr(const StringVector& words, std::size_t index,
                          const std::string& otherwise = "") {
    return index < words.size() ? words[index] : otherwise;
}

using Body = void (*)(UTcl::CInterp&, const StringVector&);

// A command whose body is a function of its argument words.
template <int Min, const char* Usage, Body Work>
class CmdOf : public UTcl::CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        Work(Interp(), Arguments(Interp(), objc, objv, Min, Usage));
    }
};

// Commands without a usage check no count.
inline constexpr char kNoUsage[] = "";

}  // namespace UTclCommandsKernel
