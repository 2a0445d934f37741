#include "tcl/TclGroupCommand.h"

#include "tcl/wrap/TclObject.h"

namespace UTclGroup {

StringVector Words(UTcl::CInterp& interp, int objc, Tcl_Obj* const objv[], int min,
                   const char* usage) {
    if (min > 0) interp.CheckArgCount(min, objc, 1, objv, usage);
    StringVector words;
    for (int index = 1; index < objc; ++index)
        words.push_back(UTcl::CObject(objv[index]).GetString());
    return words;
}

std::uint32_t IDOf(const std::string& word) { return StringTo<std::uint32_t>(word); }

}  // namespace UTclGroup
