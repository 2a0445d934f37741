#pragma once

// The shape of the `::vek::` commands that bridge one service call: a body
// that is a plain function of the words after the command word, behind the
// count check.

#include <cstdint>
#include <string>

#include <tcl.h>

#include "kernel/text/StringUtils.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"

namespace UTclGroup {

// The words after the command word, once at least min of them are there
// (min 0 checks nothing); words beyond what a command uses are ignored.
StringVector Words(UTcl::CInterp& interp, int objc, Tcl_Obj* const objv[], int min,
                   const char* usage);

inline std::string WordOr(const StringVector& words, std::size_t index,
                          const std::string& otherwise = "") {
    return index < words.size() ? words[index] : otherwise;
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

using Body = void (*)(UTcl::CInterp&, const StringVector&);

// A command whose body is a function of its argument words.
template <int Min, const char* Usage, Body Work>
class CmdOf : public UTcl::CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        Work(Interp(), Words(Interp(), objc, objv, Min, Usage));
    }
};

inline constexpr char kNoUsage[] = "";

}  // namespace UTclGroup
