/*
 * Joins the text command registry and Tcl in both directions. Scripts call the `::vek::cmd::`
 * functions, which bind, list and run commands through UCommandManager. When a bound command is
 * run, CTclCommand::Run calls the script's procedure through CallProcedure and lets Answer turn
 * the returned list into a code and written text. The procedure's words are built as a Tcl list on
 * either thread path, so user input stays data and is not parsed as script.
 */
#include "tcl/TclCommandsCommands.h"

#include <tcl.h>

#include <vector>

#include "commands/CommandManager.h"
#include "kernel/core/Kernel.h"
#include "kernel/platform/Platform.h"
#include "kernel/object/Shared.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

namespace UTclCommandsCommands {
namespace {

constexpr char kCategoryTcl[] = "tcl";

// Decides which way CallProcedure may reach the interpreter.
bool OnKernelThread() { return UPlatform::GetCurrentThreadID() == UKernel::GetKernelThreadID(); }

// The procedure's answer, its words unchanged: on the kernel thread called
// at once as a list of words in the scope of the script that ran the line,
// so that a namespaced caller's own procedures, upvar and uplevel reach it;
// from another thread as that list's text through the kernel.
std::string CallProcedure(const StringVector& words) {
    // The list text quotes each word, so a line such as "a b [c]" is still one argument when the
    // kernel evaluates it.
    if (!OnKernelThread()) return UKernel::EvalTcl(UTcl::ListString(words));
    UTcl::CObject call;
    call.NewList();
    UTcl::CObjectHolder hold(call);
    for (const std::string& word : words) call.AppendElementToList(word);
    UTcl::CInterp& interp = UKernel::GetInterp();
    // The result is read straight after the call, because the next evaluation in this interpreter
    // overwrites it.
    interp.EvalList(call);
    return interp.GetStringResult();
}

// {} is 0, {code} the code, {code format ?arg...?} writes the format once;
// an answer that is no list is 0 with nothing written.
std::int32_t Answer(const std::string& answer, Cmd::CCommand::Output& output) {
    try {
        UTcl::CObject list;
        // Parsing the text as a list is done by GetElements, which throws on unbalanced braces;
        // the catch below turns that into 0.
        list.NewString(answer);
        UTcl::CObjectHolder hold(list);
        const std::vector<UTcl::CObject> elements = list.GetElements();
        if (elements.empty()) return 0;
        const std::int32_t code = StringTo<std::int32_t>(elements[0].GetString());
        // For the answer 5 fmt a b the size is 4: fmt is the format, a and b are the arguments
        // from index 2 on, and 5 is returned. The answer 5 alone has size 1 and writes nothing.
        if (elements.size() >= 2) {
            StringVector arguments;
            for (std::size_t index = 2; index < elements.size(); ++index)
                arguments.push_back(elements[index].GetString());
            output.Write(elements[1].GetString(), arguments);
        }
        return code;
    } catch (...) {
        // This also covers Write: if writing throws, the code already read is dropped and 0 is
        // returned.
        return 0;
    }
}

using UTclGroup::CmdOf;
using UTclGroup::kNoUsage;

constexpr char kUsageBind[] = "cmdname func";
constexpr char kUsageUnbind[] = "cmdname";
constexpr char kUsagePrefix[] = "prefix";
constexpr char kUsageName[] = "name";
constexpr char kUsageExec[] = "cmdline ?result? ?slotid?";
constexpr char kUsageExecWithDefault[] = "cmdline default ?result? ?slotid?";

void Bind(UTcl::CInterp&, const StringVector& words) {
    // The shared pointer owns the new command while it is being bound, so a Bind that throws does
    // not leak it. Its own reference ends with this function.
    const CSharedPtr<CTclCommand> command(new CTclCommand(words[1]));
    UCommandManager::Bind(words[0], command.Get());
}

void Unbind(UTcl::CInterp&, const StringVector& words) { UCommandManager::Unbind(words[0]); }

void UnbindAll(UTcl::CInterp&, const StringVector&) { UCommandManager::UnbindAll(); }

void Reload(UTcl::CInterp&, const StringVector&) { UCommandManager::Reload(); }

void GetNames(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UCommandManager::GetNames());
}

void GetClasses(UTcl::CInterp& interp, const StringVector&) {
    StringVector classes;
    // Only the key of each entry is reported.
    for (const auto& entry : UCommandManager::GetClasses()) classes.push_back(entry.first);
    interp.SetResult(classes);
}

void GetNamesByPrefix(UTcl::CInterp& interp, const StringVector& words) {
    StringVector names;
    UCommandManager::GetNamesByPrefix(words[0], names);
    interp.SetResult(names);
}

void GetNonAmbiguousName(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UCommandManager::GetNonAmbiguousName(words[0]));
}

void FormatName(UTcl::CInterp& interp, const StringVector& words) {
    // FormatName changes its argument in place, and the words are const, hence the copy.
    std::string name = words[0];
    UCommandManager::FormatName(name);
    interp.SetResult(name);
}

// The code goes to the result variable, when one is named, after the run;
// the command's own failures come back as code and text, never as errors.
template <class Run>
void ExecInto(UTcl::CInterp& interp, const StringVector& words, std::size_t resultWord, Run run) {
    // Collects what the command writes, so that it can become the Tcl result instead of going to a
    // user.
    Cmd::CCommand::StringOutput output("\n");
    // The slot ID follows the result variable, so it can be given only together with one. In Exec
    // resultWord is 1: with three words 3 > 2 holds and words[2] is the slot, with two words the
    // slot is 0.
    const std::uint32_t slotID =
        words.size() > resultWord + 1 ? UTclGroup::IDOf(words[resultWord + 1]) : 0;
    const std::int32_t code = run(slotID, output);
    // An unsettable variable (an array) fails with Tcl's reason.
    if (words.size() > resultWord)
        interp.SetVar(words[resultWord], ToString(code), TCL_LEAVE_ERR_MSG);
    // Set last, because a bound Tcl procedure run above may have left its own result in the
    // interpreter.
    interp.SetResult(output.GetText());
}

void Exec(UTcl::CInterp& interp, const StringVector& words) {
    // Capturing by reference is sound, as ExecInto calls the lambda before it returns and does not
    // keep it.
    ExecInto(interp, words, 1, [&](std::uint32_t slotID, Cmd::CCommand::Output& output) {
        return UCommandManager::Exec(slotID, words[0], output);
    });
}

void ExecWithDefault(UTcl::CInterp& interp, const StringVector& words) {
    ExecInto(interp, words, 2, [&](std::uint32_t slotID, Cmd::CCommand::Output& output) {
        return UCommandManager::ExecWithDefault(slotID, words[0], words[1], output);
    });
}

using CmdBind = CmdOf<2, kUsageBind, &Bind>;
using CmdUnbind = CmdOf<1, kUsageUnbind, &Unbind>;
using CmdUnbindAll = CmdOf<0, kNoUsage, &UnbindAll>;
using CmdReload = CmdOf<0, kNoUsage, &Reload>;
using CmdGetNames = CmdOf<0, kNoUsage, &GetNames>;
using CmdGetClasses = CmdOf<0, kNoUsage, &GetClasses>;
using CmdGetNamesByPrefix = CmdOf<1, kUsagePrefix, &GetNamesByPrefix>;
using CmdGetNonAmbiguousName = CmdOf<1, kUsageName, &GetNonAmbiguousName>;
using CmdFormatName = CmdOf<1, kUsageName, &FormatName>;
using CmdExec = CmdOf<1, kUsageExec, &Exec>;
using CmdExecWithDefault = CmdOf<2, kUsageExecWithDefault, &ExecWithDefault>;

}  // namespace

// Only the name is stored. Tcl looks it up at each call, so a procedure redefined after the bind
// takes effect without binding again.
CTclCommand::CTclCommand(const std::string& procedure)
    : Cmd::CCommand(kCategoryTcl), procedure_(procedure) {}

std::int32_t CTclCommand::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    // The call is made before Answer is entered, outside its try block, so an exception from the
    // procedure call leaves Run, whereas a malformed answer becomes code 0.
    return Answer(CallProcedure({procedure_, ToString(userSlotID), input.GetLine()}), output);
}

void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdBind>(interp, "::vek::cmd::bind");
    UTcl::CreateCommand<CmdUnbind>(interp, "::vek::cmd::unbind");
    UTcl::CreateCommand<CmdUnbindAll>(interp, "::vek::cmd::unbindall");
    UTcl::CreateCommand<CmdReload>(interp, "::vek::cmd::reload");
    UTcl::CreateCommand<CmdGetNames>(interp, "::vek::cmd::getnames");
    UTcl::CreateCommand<CmdGetClasses>(interp, "::vek::cmd::getclasses");
    UTcl::CreateCommand<CmdGetNamesByPrefix>(interp, "::vek::cmd::getnamesbyprefix");
    UTcl::CreateCommand<CmdGetNonAmbiguousName>(interp, "::vek::cmd::getnonambiguousname");
    UTcl::CreateCommand<CmdFormatName>(interp, "::vek::cmd::formatname");
    UTcl::CreateCommand<CmdExec>(interp, "::vek::cmd::exec");
    UTcl::CreateCommand<CmdExecWithDefault>(interp, "::vek::cmd::execwithdefault");
}

}  // namespace UTclCommandsCommands
