#pragma once

// How the chat and news services fire the scripts' event bindings: the Tcl
// layer, which sits above them, installs its binding table at start-up.
// Until then nothing is bound, and firing fails as for an unbound type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace UEventBindings {

using Arguments = std::vector<std::string>;

class CImplementation {
public:
    virtual ~CImplementation() = default;
    // Runs the binding of that type and name with the arguments and reads
    // its result as a number; a missing binding or a failing script throws.
    virtual std::int32_t Exec(const std::string& type, const std::string& name,
                              const Arguments& arguments) = 0;
    // Runs every binding of the type; throws only for a type never bound.
    virtual void ExecType(const std::string& type, const Arguments& arguments) = 0;
    // The same for the firing sites, to which nothing bound is no failure:
    // the refusal is logged as above and told by the result (none, false)
    // instead of thrown, since every chat line meets it. A failing script
    // still throws; by default a refusal does too.
    virtual std::optional<std::int32_t> ExecIfBound(const std::string& type, const std::string& name,
                                                    const Arguments& arguments) {
        return Exec(type, name, arguments);
    }
    virtual bool ExecTypeIfBound(const std::string& type, const Arguments& arguments) {
        ExecType(type, arguments);
        return true;
    }
};

// nullptr puts back the stand-in. Installed before the threads that fire
// start; the implementation must outlive every later call.
void Install(CImplementation* implementation);

// Both may wait for the kernel thread: never call them holding a lock
// that the kernel thread's commands take (UUserlist::gLock above all).
std::int32_t Exec(const std::string& type, const std::string& name, const Arguments& arguments);
void ExecType(const std::string& type, const Arguments& arguments);
std::optional<std::int32_t> ExecIfBound(const std::string& type, const std::string& name, const Arguments& arguments);
bool ExecTypeIfBound(const std::string& type, const Arguments& arguments);

// The binding table's refusal for a type or a name it does not hold, word
// for word (scripts match on it): "Can't <doing> type "T"[ with name "N"]
// because no such type|name exists".
enum class CMissing { kType, kName };
std::string NotBoundText(const std::string& doing, const std::string& type, CMissing missing);
std::string NotBoundText(const std::string& doing, const std::string& type,
                         const std::string& name, CMissing missing);

// The doings of the refusals that firing meets.
extern const char* const kListing;      // "list"
extern const char* const kGettingProc;  // "get binding proc of"

}  // namespace UEventBindings
