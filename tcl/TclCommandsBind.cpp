/*
 * Lets scripts work on the binding table through thin functions that pass their words to
 * UTclBindManager and set its answer as the Tcl result. CmdOf ties each function to a minimum word
 * count and a usage text, and Register gives the resulting classes their command names. The table
 * itself lives in the manager, so a change made by one command is seen by the next.
 */
#include "tcl/TclCommandsBind.h"

#include "tcl/TclBindManager.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"

namespace UTclCommandsBind {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::kNoUsage;

constexpr char kUsageBind[] = "type name func";
constexpr char kUsageTypeName[] = "type name";
constexpr char kUsageType[] = "type";
constexpr char kUsageExec[] = "type name ?args?";
constexpr char kUsageExecType[] = "type ?args?";

// The words from index on: the arguments handed to the procedures.
StringVector From(const StringVector& words, std::size_t index) {
    // The index may equal the size, which gives an empty list, but must not exceed it, since the
    // iterator would then run past the end. Exec passes 2 and ExecType 1, each the minimum count
    // of its command.
    return StringVector(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
}

// The words are indexed without a test here and below; the minimum in the matching CmdOf line must
// cover the highest index used.
void Bind(UTcl::CInterp&, const StringVector& words) { UTclBindManager::Bind(words[0], words[1], words[2]); }

void Unbind(UTcl::CInterp&, const StringVector& words) { UTclBindManager::Unbind(words[0], words[1]); }

void UnbindAll(UTcl::CInterp&, const StringVector&) { UTclBindManager::UnbindAll(); }

void GetBindingTypes(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UTclBindManager::GetBindingTypes());
}

void GetBindingNames(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UTclBindManager::GetBindingNames(words[0]));
}

void GetBindingProc(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UTclBindManager::GetBindingProc(words[0], words[1]));
}

void Exec(UTcl::CInterp& interp, const StringVector& words) {
    // For the words type name a b the procedure arguments are a and b; the manager's return value
    // becomes the result as text.
    interp.SetResult(ToString(UTclBindManager::Exec(words[0], words[1], From(words, 2))));
}

void ExecType(UTcl::CInterp& interp, const StringVector& words) {
    UTclBindManager::ExecType(words[0], From(words, 1));
    // The last procedure's result is not the command's.
    interp.SetResult(std::string());
}

}  // namespace

using CmdBind = CmdOf<3, kUsageBind, &Bind>;
using CmdUnbind = CmdOf<2, kUsageTypeName, &Unbind>;
using CmdUnbindAll = CmdOf<0, kNoUsage, &UnbindAll>;
using CmdGetBindingTypes = CmdOf<0, kNoUsage, &GetBindingTypes>;
using CmdGetBindingNames = CmdOf<1, kUsageType, &GetBindingNames>;
using CmdGetBindingProc = CmdOf<2, kUsageTypeName, &GetBindingProc>;
using CmdExec = CmdOf<2, kUsageExec, &Exec>;
using CmdExecType = CmdOf<1, kUsageExecType, &ExecType>;

void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdBind>(interp, "::vek::bind");
    UTcl::CreateCommand<CmdUnbind>(interp, "::vek::unbind");
    UTcl::CreateCommand<CmdUnbindAll>(interp, "::vek::unbindall");
    UTcl::CreateCommand<CmdGetBindingTypes>(interp, "::vek::getbindingtypes");
    UTcl::CreateCommand<CmdGetBindingNames>(interp, "::vek::getbindingnames");
    UTcl::CreateCommand<CmdGetBindingProc>(interp, "::vek::getbindingproc");
    UTcl::CreateCommand<CmdExec>(interp, "::vek::execbinding");
    UTcl::CreateCommand<CmdExecType>(interp, "::vek::execbindingtype");
}

}  // namespace UTclCommandsBind
