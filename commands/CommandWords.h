#pragma once

#include <cstdint>
#include <string>

#include "commands/Command.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "services/Userlist.h"

// How the built-in commands read their words and answer.
namespace KernelCommands {

constexpr std::int32_t kDone = 0;
constexpr std::int32_t kRefused = -1;

// Slot and chat IDs as typed: the leading number, 0 without one.
inline std::uint32_t NumberOf(const std::string& word) {
    return static_cast<std::uint32_t>(StringTo<unsigned long>(word));
}

// The argument string from word 2 on, exactly as typed; empty with fewer
// than two words.
inline std::string RestFromWord2(Cmd::CCommand::Input& input) {
    if (input.GetArguments().size() < 2) return std::string();
    return input.GetArgumentString().substr(input.GetArgumentStarts()[1]);
}

// Tests the caller's privilege (under UUserlist::gLock when the caller
// needs the answer to hold); a refusal is written.
inline bool Permitted(std::uint32_t user, const char* privilege, Cmd::CCommand::Output& output) {
    if (UUserlist::HasPrivilege(user, privilege)) return true;
    output.WriteLine(std::string("Permission denied, you need privilege: ") + privilege);
    return false;
}

// Permitted as it stands now, with no lock kept, for a command whose
// service call may wait for the kernel thread (chat bindings, news hooks).
inline bool PermittedNow(std::uint32_t user, const char* privilege, Cmd::CCommand::Output& output) {
    return Permitted(user, privilege, output);
}

}  // namespace KernelCommands
