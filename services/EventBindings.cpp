/*
 * Passes each firing of a binding, by type and name or by type alone, to the implementation
 * installed at that moment, or to a fallback that holds no bindings while none is. The installed
 * pointer is the state that firings and Install share; it is atomic, so the two may overlap on
 * different threads. A firing already under way stays with the implementation it loaded, which
 * must therefore outlive it.
 */
#include "services/EventBindings.h"

#include <atomic>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"

namespace UEventBindings {

const char* const kListing = "list";
const char* const kGettingProc = "get binding proc of";

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Ending(CMissing missing) {
    return missing == CMissing::kType ? " because no such type exists" : " because no such name exists";
}

// Nothing is ever bound: firing fails as the table does for a type it
// does not hold.
class CNothingBound : public CImplementation {
public:
    std::int32_t Exec(const std::string& type, const std::string& name, const Arguments&) override {
        Raise<std::runtime_error>(QUOR_WHERE, NotBoundText(kGettingProc, type, name, CMissing::kType));
    }
    void ExecType(const std::string& type, const Arguments&) override {
        Raise<std::runtime_error>(QUOR_WHERE, NotBoundText(kListing, type, CMissing::kType));
    }
    // Logs the text that Exec would throw; the empty result keeps "not bound" apart from every
    // number, 0 included.
    std::optional<std::int32_t> ExecIfBound(const std::string& type, const std::string& name,
                                            const Arguments&) override {
        LogFailure(QUOR_WHERE, NotBoundText(kGettingProc, type, name, CMissing::kType));
        return std::nullopt;
    }
    bool ExecTypeIfBound(const std::string& type, const Arguments&) override {
        LogFailure(QUOR_WHERE, NotBoundText(kListing, type, CMissing::kType));
        return false;
    }
};

CImplementation& NothingBound() {
    static CProcessLifetime<CNothingBound> nothingBound;
    return *nothingBound;
}

std::atomic<CImplementation*> installed{nullptr};

// Loads the pointer once, so that an Install(nullptr) between the test and the dereference can't
// yield a null reference.
CImplementation& Current() {
    CImplementation* const implementation = installed.load();
    return implementation != nullptr ? *implementation : NothingBound();
}

}  // namespace

// Null brings the fallback back. The pointer replaced is dropped, not deleted: ownership stays
// with the caller.
void Install(CImplementation* implementation) { installed.store(implementation); }

std::int32_t Exec(const std::string& type, const std::string& name, const Arguments& arguments) {
    return Current().Exec(type, name, arguments);
}

void ExecType(const std::string& type, const Arguments& arguments) { Current().ExecType(type, arguments); }

std::optional<std::int32_t> ExecIfBound(const std::string& type, const std::string& name, const Arguments& arguments) {
    return Current().ExecIfBound(type, name, arguments);
}

bool ExecTypeIfBound(const std::string& type, const Arguments& arguments) {
    return Current().ExecTypeIfBound(type, arguments);
}

// With kListing, "door" and kType this gives: Can't list type "door" because no such type exists.
std::string NotBoundText(const std::string& doing, const std::string& type, CMissing missing) {
    return "Can't " + doing + " type " + Quoted(type) + Ending(missing);
}

std::string NotBoundText(const std::string& doing, const std::string& type, const std::string& name,
                         CMissing missing) {
    return "Can't " + doing + " type " + Quoted(type) + " with name " + Quoted(name) + Ending(missing);
}

}  // namespace UEventBindings
