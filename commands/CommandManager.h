#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commands/Command.h"
#include "kernel/core/Reloader.h"

namespace UCommands {

// The reloader "command": binds the built-in commands afresh.
class CReloadCommand : public CReloader {
public:
    CReloadCommand();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

}  // namespace UCommands

// The one table of text commands: each name holds a stack of commands, the
// one bound last answering. Every table operation takes the registry lock,
// re-entrant, for itself alone, and inside it neither waits for another
// thread nor takes the users lock, so it may be taken holding any lock (a
// command holding the users lock may run a nested line). A command runs without it, so that one waiting for the
// kernel thread (a Tcl-bound command, the chat bindings, the news hooks)
// never keeps the kernel's Tcl from running or binding commands. Commands of
// several threads may run at once; each guards what it shares. Any thread.
namespace UCommandManager {

// What typed lines begin with; a chat line without it goes to the default
// command, "say" for the chat peers.
extern const char* const kPrefix;
extern const char* const kDefaultCommand;

// Codes the registry gives besides a command's own.
constexpr std::int32_t kCommandFailed = -40;
constexpr std::int32_t kCommandNotFound = -41;
constexpr std::int32_t kNestingLimit = -42;
// The run that reaches this depth on one thread is refused.
constexpr std::int32_t kMaxNesting = 15;

using CCommandTable = std::map<std::string, std::vector<Cmd::CCommand*>>;
using CCategoryCounts = std::map<std::string, std::int32_t>;

// In place: lower case, except a name of two or more characters that begins
// with "::", which keeps its case.
void FormatName(std::string& name);

// Takes a reference; the same command may be bound under many names.
void Bind(const std::string& name, Cmd::CCommand* command);
// Removes the name with its whole stack; std::invalid_argument
// "No such alias: <name>" when the name is not bound.
void Unbind(const std::string& name);
void UnbindAll();

std::vector<std::string> GetNames();
// The names that begin with the formatted prefix, in table order.
void GetNamesByPrefix(const std::string& prefix, std::vector<std::string>& names);
// The smallest name that begins with word; empty when none does.
std::string GetNonAmbiguousName(const std::string& word);
// The top of the name's stack, valid while it stays bound (a reload or an
// unbinding by another thread may destroy it); fails like Unbind.
Cmd::CCommand* GetCommand(const std::string& name);
// Snapshots; the command pointers own no reference.
CCommandTable GetCommands();
CCategoryCounts GetClasses();

// Runs one command line, with or without the prefix.
std::int32_t Exec(std::uint32_t userSlotID, const std::string& line, Cmd::CCommand::Output& output);
// Runs every line of text; lines without the prefix go to defaultCommand.
// Returns the last line's result.
std::int32_t ExecWithDefault(std::uint32_t userSlotID, const std::string& text,
                             const std::string& defaultCommand, Cmd::CCommand::Output& output);

// Evaluates through the kernel (UKernel::EvalTcl) for a command; on the
// kernel thread at once. No command holds the registry while it runs, so
// the kernel thread's Tcl can run commands and reload meanwhile. Never call
// it holding the users lock (UUserlist::gLock): commands take that lock
// only around their service calls.
std::string EvalTcl(const std::string& script);

// Creates the reloader "command"; once, at start-up.
void Init();
// Unbinds everything, the scripts' commands too, and binds the built-in
// sets again, taking the registry for each step only.
void Reload();

}  // namespace UCommandManager
