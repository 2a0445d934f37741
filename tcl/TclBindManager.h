#pragma once

// The scripts' event bindings: one process-wide table from type to name to
// procedure, fired by the chat and news services through UEventBindings.
// The table's lock is held only while the table is read or changed, never
// while a procedure runs, so procedures may bind, unbind and fire others.

#include <cstdint>
#include <optional>
#include <string>

#include "kernel/text/StringUtils.h"

namespace UTclBindManager {

// Replaces an existing procedure of the same type and name silently.
void Bind(const std::string& type, const std::string& name, const std::string& procedure);
// std::runtime_error for a type or a name the table does not hold.
void Unbind(const std::string& type, const std::string& name);
// Types included; the "tcl" reload calls it before the scripts run again.
void UnbindAll();

// In unsigned byte order; a type keeps its place when its last name goes.
StringVector GetBindingTypes();
StringVector GetBindingNames(const std::string& type);
std::string GetBindingProc(const std::string& type, const std::string& name);

// Calls the procedure with the arguments as its words, quoted as a Tcl
// list (nothing in them is substituted), on the kernel thread, and reads
// the result as a number ("12a" gives 12, "yes" 0, beyond 32 bits the
// nearest limit). Lookup and script errors reach the caller.
std::int32_t Exec(const std::string& type, const std::string& name, const StringVector& arguments);
// Every name the type has when it starts, in table order; a binding that
// fails or is gone meanwhile is skipped. Throws only for an unknown type.
void ExecType(const std::string& type, const StringVector& arguments);
// The same for the firing sites: a type or name the table does not hold
// is logged as above and told by the result (none, false), not thrown.
// Script errors still reach the caller of ExecIfBound.
std::optional<std::int32_t> ExecIfBound(const std::string& type, const std::string& name,
                                        const StringVector& arguments);
bool ExecTypeIfBound(const std::string& type, const StringVector& arguments);

// Makes the table what UEventBindings fires; once, at start-up.
void InstallEventBindings();

}  // namespace UTclBindManager
