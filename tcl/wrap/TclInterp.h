#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <tcl.h>

#include "tcl/wrap/TclObject.h"

namespace UTcl {

// The server's handle on one Tcl interpreter. Every failure Tcl reports
// becomes a tcl_error carrying the interpreter's result text.
//
// An owner (default constructor) deletes the interpreter it holds when it
// goes; a wrapper (made over an interpreter, or any copy) never does.
// Use it only on the thread that created the interpreter.
class CInterp {
public:
    class tcl_error : public std::runtime_error {
    public:
        explicit tcl_error(const std::string& message) : std::runtime_error(message) {}
    };

    CInterp();
    explicit CInterp(Tcl_Interp* interp);
    CInterp(const CInterp& other);
    CInterp& operator=(const CInterp&) = delete;
    virtual ~CInterp();

    virtual Tcl_Interp* GetInterp() const;
    virtual void SetInterp(Tcl_Interp* interp);
    virtual void Create();
    virtual void Delete();
    virtual void Reset();
    // Tcl's own initialisation. When the interpreter has no "tcl_library"
    // yet, it is pointed at the script library beside the program
    // (LibraryFolder()).
    virtual void Init();

    // Tcl keeps the compiled form in a small per-thread cache that frees
    // the oldest entries: match before the thread compiles many others.
    virtual void RegExpCompile(const std::string& pattern);
    // Matches from byte offset on; the whole text counts as the string, so
    // "^" matches only at offset 0.
    virtual bool RegExpExec(const std::string& text, int offset);

    // The text is evaluated up to its first NUL byte.
    virtual void Eval(const std::string& script);
    virtual void GlobalEval(const std::string& script);
    virtual void EvalObj(const CObject& script);
    virtual void GlobalEvalObj(const CObject& script);
    virtual void EvalFile(const std::string& path);
    virtual void EvalObjv(const std::vector<CObject>& words, int flags);
    virtual void EvalObjv(int objc, Tcl_Obj* const objv[], int flags);
    // The list's elements are the words of one command, current scope.
    virtual void EvalList(const CObject& list);

    virtual std::string GetStringResult() const;
    virtual void SetObjResult(const CObject& object);
    virtual void SetResult(const std::string& text);
    virtual void SetResult(const std::vector<std::string>& texts);
    // No reference is taken on the result.
    virtual CObject GetObjResult() const;

    [[noreturn]] virtual void WrongNumArgs(int objc, Tcl_Obj* const objv[], const char* message);
    [[noreturn]] virtual void WrongNumArgs(int objc, Tcl_Obj* const objv[],
                                           const std::string& message);
    // Passes when at least min arguments follow the command word.
    virtual void CheckArgCount(int min, int objc, int skip, Tcl_Obj* const objv[],
                               const char* usage);
    virtual void CheckArgCount(int min, int objc, int skip, Tcl_Obj* const objv[],
                               const std::string& usage);
    virtual int GetIndexFromObj(Tcl_Obj* object, const char* const* table,
                                const std::string& message, int flags);

    virtual void SetVar(const CObject& name, const CObject& value, int flags);
    virtual void SetVar(const CObject& part1, const CObject& part2, const CObject& value,
                        int flags);
    virtual void SetVar(const std::string& name, const CObject& value, int flags);
    virtual void SetVar(const std::string& part1, const std::string& part2,
                        const CObject& value, int flags);
    virtual void SetVar(const CObject& name, const std::string& value, int flags);
    virtual void SetVar(const CObject& part1, const CObject& part2, const std::string& value,
                        int flags);
    virtual void SetVar(const std::string& name, const std::string& value, int flags);
    virtual void SetVar(const std::string& part1, const std::string& part2,
                        const std::string& value, int flags);
    virtual void UnsetVar(const std::string& name, int flags);
    virtual void UnsetVar(const std::string& part1, const std::string& part2, int flags);
    // No reference is taken on the value.
    virtual CObject GetVar(const CObject& name, int flags);
    virtual CObject GetVar(const CObject& part1, const CObject& part2, int flags);
    virtual CObject GetVar(const std::string& name, int flags);
    virtual CObject GetVar(const std::string& part1, const std::string& part2, int flags);

    [[noreturn]] virtual void ThrowError() const;

private:
    void Require(int code) const {
        if (code == TCL_ERROR) ThrowError();
    }
    void SetVarObjects(Tcl_Obj* part1, Tcl_Obj* part2, Tcl_Obj* value, int flags);
    CObject GetVarObjects(Tcl_Obj* part1, Tcl_Obj* part2, int flags);

    Tcl_Interp* interp_ = nullptr;
    Tcl_RegExp expression_ = nullptr;
    bool wrapper_ = false;
};

// The folder of Tcl's script library: lib/tcl8.6 in the running program's
// folder when it is there, otherwise lib/tcl8.6 beside that folder (the
// build's bin). Names the executable to Tcl first when nobody has.
std::string LibraryFolder();

}  // namespace UTcl
