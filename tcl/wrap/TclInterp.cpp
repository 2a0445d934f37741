/*
 * Wraps the Tcl C API so that a failed call surfaces as an exception. An owner goes through Create
 * and then Init before it runs library-dependent scripts, while a wrapper borrows an interpreter
 * made elsewhere. Tcl's result slot carries values and error text alike: an error code or a null
 * return leads to ThrowError, which copies that text into a tcl_error. The SetVar and GetVar
 * overloads wrap plain strings in temporary objects and meet in SetVarObjects and GetVarObjects.
 */
#include "tcl/wrap/TclInterp.h"

#include <mutex>
#include <optional>

#include "kernel/log/Check.h"

namespace UTcl {

namespace {

// Checks here are named after the class.
const char* const kPlace = "CTclInterp";

// Tcl finds its encodings and its library relative to the executable only
// once that is named; the kernel names it too, but an interpreter may be
// made before that. On Windows Tcl asks the system for the name.
void NameExecutable() {
    static std::once_flag named;
    std::call_once(named, [] { Tcl_FindExecutable(nullptr); });
}

// A temporary object per string, freed after the call unless Tcl kept it.
class CTempString {
public:
    explicit CTempString(const std::string& text) {
        object_.NewString(text);
        // The holder can only be built once NewString has made the object, hence the optional.
        // Declared last, it is destroyed before object_.
        hold_.emplace(object_);
    }
    Tcl_Obj* Get() const { return object_.Get(); }

private:
    CObject object_;
    std::optional<CObjectHolder> hold_;
};

}  // namespace

std::string LibraryFolder() {
    NameExecutable();
    const char* name = Tcl_GetNameOfExecutable();
    std::string folder = name ? name : "";
    const auto slash = folder.find_last_of("/\\");
    // A bare name such as "server.exe" has no slash, so all of it is erased and the folder becomes
    // "." below.
    folder.erase(slash == std::string::npos ? 0 : slash);
    if (folder.empty()) folder = ".";
    // Beside the program, or in lib beside the program's folder (bin).
    const std::string library = "/lib/tcl" TCL_VERSION;
    const std::string beside = folder + library;
    // Mode 0 asks only whether init.tcl exists. For "/opt/app/bin/server" this tries
    // "/opt/app/bin/lib/tcl8.6" and otherwise gives "/opt/app/bin/../lib/tcl8.6", which is
    // returned without a check.
    if (Tcl_Access((beside + "/init.tcl").c_str(), 0) == 0) return beside;
    return folder + "/.." + library;
}

CInterp::CInterp() = default;

CInterp::CInterp(Tcl_Interp* interp) : interp_(interp), wrapper_(true) {}

// A copy takes the pointer but not the compiled expression, so it needs its own RegExpCompile
// before RegExpExec. It does not follow a later Create or Reset of the other object.
CInterp::CInterp(const CInterp& other) : interp_(other.interp_), wrapper_(true) {}

CInterp::~CInterp() {
    if (!wrapper_) Delete();
}

Tcl_Interp* CInterp::GetInterp() const { return interp_; }

void CInterp::SetInterp(Tcl_Interp* interp) {
    // An owner is refused because replacing its pointer would drop the interpreter it has to
    // delete.
    Check<std::logic_error>(CheckLevel(!wrapper_), QUOR_WHERE_AS(kPlace),
                            "Can only set interp on wrapper CInterp");
    interp_ = interp;
}

// Overwrites the pointer without deleting what it held, which is why Reset calls Delete first.
void CInterp::Create() {
    NameExecutable();
    interp_ = Tcl_CreateInterp();
    expression_ = nullptr;
    Check<std::runtime_error>(CheckLevel(interp_ == nullptr), QUOR_WHERE_AS(kPlace),
                              kNilValueNotExpected);
}

void CInterp::Delete() {
    // A second call finds null and does nothing, so the destructor may follow an explicit Delete.
    // Only the destructor looks at wrapper_; a direct call on a wrapper deletes the interpreter
    // too.
    if (!interp_) return;
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    // A compiled expression belongs with the interpreter it was made for.
    expression_ = nullptr;
}

void CInterp::Reset() {
    Delete();
    Create();
}

void CInterp::Init() {
    Check<std::logic_error>(CheckLevel(interp_ == nullptr), QUOR_WHERE_AS(kPlace),
                            kNilValueNotExpected);
    // This has to come before Tcl_Init, which looks for init.tcl through the variable. A value
    // already set is kept.
    if (!Tcl_GetVar2(interp_, "tcl_library", nullptr, TCL_GLOBAL_ONLY))
        Tcl_SetVar2(interp_, "tcl_library", nullptr, LibraryFolder().c_str(), TCL_GLOBAL_ONLY);
    Require(Tcl_Init(interp_));
}

void CInterp::RegExpCompile(const std::string& pattern) {
    Tcl_RegExp compiled = Tcl_RegExpCompile(interp_, pattern.c_str());
    // A bad pattern throws before the assignment, so the previously compiled expression stays in
    // place.
    if (!compiled) ThrowError();
    expression_ = compiled;
}

bool CInterp::RegExpExec(const std::string& text, int offset) {
    Check<std::logic_error>(CheckLevel(expression_ == nullptr), QUOR_WHERE_AS(kPlace),
                            "No regular expression compiled");
    // An offset equal to the size is allowed and matches against the empty rest: for "abc", 3
    // passes and 4 throws.
    Check<std::out_of_range>(
        CheckLevel(offset < 0 || static_cast<std::size_t>(offset) > text.size()),
        QUOR_WHERE_AS(kPlace), "Offset out of range");
    const int found = Tcl_RegExpExec(interp_, expression_, text.c_str() + offset, text.c_str());
    // Tcl answers -1 for an error, 0 for no match and 1 for a match, so a plain mismatch is no
    // exception.
    if (found == -1) ThrowError();
    return found == 1;
}

// Tcl parses one command at a time from the text while it runs them: a
// script that changes or frees the caller's string (a binding that unbinds
// itself) must not change what is still to run.
void CInterp::Eval(const std::string& script) {
    const std::string copy(script.c_str());
    // Require throws for TCL_ERROR alone; a return, break or continue code that Tcl hands back
    // counts as success.
    Require(Tcl_Eval(interp_, copy.c_str()));
}

void CInterp::GlobalEval(const std::string& script) {
    const std::string copy(script.c_str());
    // The global flag makes variables resolve at the top level even when a procedure is running.
    Require(Tcl_EvalEx(interp_, copy.c_str(), -1, TCL_EVAL_GLOBAL));
}

// Tcl holds a reference while it runs the script and drops it afterwards, so an object nobody else
// holds is freed by this call.
void CInterp::EvalObj(const CObject& script) { Require(Tcl_EvalObjEx(interp_, script.Get(), 0)); }

void CInterp::GlobalEvalObj(const CObject& script) {
    Require(Tcl_EvalObjEx(interp_, script.Get(), TCL_EVAL_GLOBAL));
}

void CInterp::EvalFile(const std::string& path) { Require(Tcl_EvalFile(interp_, path.c_str())); }

void CInterp::EvalObjv(const std::vector<CObject>& words, int flags) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    // These are borrowed pointers: the caller keeps the words alive until the command returns.
    for (const CObject& word : words) objv.push_back(word.Get());
    EvalObjv(static_cast<int>(objv.size()), objv.data(), flags);
}

void CInterp::EvalObjv(int objc, Tcl_Obj* const objv[], int flags) {
    Require(Tcl_EvalObjv(interp_, objc, objv, flags));
}

// Elements become words without being parsed again, so an element "[exit]" or "a b" stays one
// literal argument.
void CInterp::EvalList(const CObject& list) { EvalObjv(list.GetElements(), 0); }

std::string CInterp::GetStringResult() const { return Tcl_GetStringResult(interp_); }

void CInterp::SetObjResult(const CObject& object) { Tcl_SetObjResult(interp_, object.Get()); }

void CInterp::SetResult(const std::string& text) {
    // TCL_VOLATILE makes Tcl copy the text, so the string may go right after; the cast only
    // satisfies the parameter type.
    Tcl_SetResult(interp_, const_cast<char*>(text.c_str()), TCL_VOLATILE);
}

void CInterp::SetResult(const std::vector<std::string>& texts) {
    CObject list;
    list.NewList();
    // Keeps the new list alive while it is filled. By the time the hold ends, the interpreter has
    // its own reference. No texts give an empty list.
    CObjectHolder hold(list);
    for (const std::string& text : texts) list.AppendElementToList(text);
    SetObjResult(list);
}

// The next evaluation or result change may free the object behind this handle; hold it to keep it
// longer.
CObject CInterp::GetObjResult() const { return CObject(Tcl_GetObjResult(interp_)); }

void CInterp::WrongNumArgs(int objc, Tcl_Obj* const objv[], const char* message) {
    // Tcl writes its usual "wrong # args" text into the result from the first objc words and the
    // message; ThrowError then picks it up.
    Tcl_WrongNumArgs(interp_, objc, objv, message);
    ThrowError();
}

void CInterp::WrongNumArgs(int objc, Tcl_Obj* const objv[], const std::string& message) {
    WrongNumArgs(objc, objv, message.c_str());
}

void CInterp::CheckArgCount(int min, int objc, int skip, Tcl_Obj* const objv[],
                            const char* usage) {
    // objc includes the command word: with min 2, an objc of 3 passes and 2 throws. skip only sets
    // how many leading words the error text repeats.
    if (objc > min) return;
    WrongNumArgs(skip, objv, usage);
}

void CInterp::CheckArgCount(int min, int objc, int skip, Tcl_Obj* const objv[],
                            const std::string& usage) {
    CheckArgCount(min, objc, skip, objv, usage.c_str());
}

int CInterp::GetIndexFromObj(Tcl_Obj* object, const char* const* table,
                             const std::string& message, int flags) {
    int index = 0;
    // The table ends with a null entry and must be static, since Tcl may cache its address in the
    // object. Unique abbreviations match unless flags has TCL_EXACT; message is the noun in the
    // error text.
    Require(Tcl_GetIndexFromObj(interp_, object, table, message.c_str(), flags, &index));
    return index;
}

void CInterp::SetVarObjects(Tcl_Obj* part1, Tcl_Obj* part2, Tcl_Obj* value, int flags) {
    // Tcl describes the failure only when flags has TCL_LEAVE_ERR_MSG; otherwise the exception
    // carries whatever result was there before.
    if (!Tcl_ObjSetVar2(interp_, part1, part2, value, flags)) ThrowError();
}

void CInterp::SetVar(const CObject& name, const CObject& value, int flags) {
    SetVarObjects(name.Get(), nullptr, value.Get(), flags);
}

void CInterp::SetVar(const CObject& part1, const CObject& part2, const CObject& value,
                     int flags) {
    SetVarObjects(part1.Get(), part2.Get(), value.Get(), flags);
}

void CInterp::SetVar(const std::string& name, const CObject& value, int flags) {
    CTempString nameObject(name);
    SetVarObjects(nameObject.Get(), nullptr, value.Get(), flags);
}

void CInterp::SetVar(const std::string& part1, const std::string& part2, const CObject& value,
                     int flags) {
    CTempString part1Object(part1), part2Object(part2);
    SetVarObjects(part1Object.Get(), part2Object.Get(), value.Get(), flags);
}

void CInterp::SetVar(const CObject& name, const std::string& value, int flags) {
    // The variable takes its own reference on the value, so the temporary's release at return does
    // not free it.
    CTempString valueObject(value);
    SetVarObjects(name.Get(), nullptr, valueObject.Get(), flags);
}

void CInterp::SetVar(const CObject& part1, const CObject& part2, const std::string& value,
                     int flags) {
    CTempString valueObject(value);
    SetVarObjects(part1.Get(), part2.Get(), valueObject.Get(), flags);
}

void CInterp::SetVar(const std::string& name, const std::string& value, int flags) {
    CTempString nameObject(name), valueObject(value);
    SetVarObjects(nameObject.Get(), nullptr, valueObject.Get(), flags);
}

void CInterp::SetVar(const std::string& part1, const std::string& part2,
                     const std::string& value, int flags) {
    CTempString part1Object(part1), part2Object(part2), valueObject(value);
    SetVarObjects(part1Object.Get(), part2Object.Get(), valueObject.Get(), flags);
}

void CInterp::UnsetVar(const std::string& name, int flags) {
    // An unknown variable is an error here, and its text too depends on TCL_LEAVE_ERR_MSG.
    Require(Tcl_UnsetVar(interp_, name.c_str(), flags));
}

void CInterp::UnsetVar(const std::string& part1, const std::string& part2, int flags) {
    Require(Tcl_UnsetVar2(interp_, part1.c_str(), part2.c_str(), flags));
}

CObject CInterp::GetVarObjects(Tcl_Obj* part1, Tcl_Obj* part2, int flags) {
    Tcl_Obj* value = Tcl_ObjGetVar2(interp_, part1, part2, flags);
    // A variable that does not exist throws rather than giving an empty object.
    if (!value) ThrowError();
    return CObject(value);
}

CObject CInterp::GetVar(const CObject& name, int flags) {
    return GetVarObjects(name.Get(), nullptr, flags);
}

CObject CInterp::GetVar(const CObject& part1, const CObject& part2, int flags) {
    return GetVarObjects(part1.Get(), part2.Get(), flags);
}

CObject CInterp::GetVar(const std::string& name, int flags) {
    CTempString nameObject(name);
    // Only the name is temporary. The value belongs to the variable and stays valid until that is
    // written or unset.
    return GetVarObjects(nameObject.Get(), nullptr, flags);
}

CObject CInterp::GetVar(const std::string& part1, const std::string& part2, int flags) {
    CTempString part1Object(part1), part2Object(part2);
    return GetVarObjects(part1Object.Get(), part2Object.Get(), flags);
}

void CInterp::ThrowError() const {
    // Without an interpreter there is no result to read, so this case is a logic_error, which
    // handlers of tcl_error do not catch.
    if (!interp_)
        throw std::logic_error(
            "Unexpected Tcl error and furthermore no Tcl interpreter was available");
    throw tcl_error(GetStringResult());
}

}  // namespace UTcl
