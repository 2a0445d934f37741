#pragma once

// The base of every Tcl command the server adds to an interpreter. A command
// object belongs to Tcl from its construction on: it destroys itself when
// Tcl deletes its command (the interpreter reset or deleted, a rename to "",
// a proc of the same name). Make it with CreateCommand.

#include <memory>
#include <string>
#include <vector>

#include <tcl.h>

#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

namespace UTcl {

class CCommand {
public:
    // Registers the command under its full name ("::vek::chat::create") and
    // exports it from the namespace that directly contains it.
    CCommand(CInterp& interp, const std::string& name);
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;
    // Deletes the Tcl command when it still exists.
    virtual ~CCommand();

protected:
    // The body: it sets the result through Interp() and throws on failure.
    // A tcl_error keeps Tcl's own message as the result; any other
    // exception's text becomes the result.
    virtual void Run(int objc, Tcl_Obj* const objv[]) = 0;

    CInterp& Interp() { return interp_; }

private:
    int MainProc(Tcl_Interp* caller, int objc, Tcl_Obj* const objv[]);
    void DeleteProc();

    static int StaticMainProc(ClientData command, Tcl_Interp* caller, int objc,
                              Tcl_Obj* const objv[]);
    static void StaticDeleteProc(ClientData command);

    // Null once Tcl has deleted the command or the destructor has begun.
    Tcl_Command token_ = nullptr;
    CInterp interp_;
};

// Makes a command that Tcl owns from then on.
template <class Command>
void CreateCommand(CInterp& interp, const std::string& name) {
    static_cast<void>(std::make_unique<Command>(interp, name).release());
}

// Handles on a command's words, the command word as invoked first; no
// references are taken (the words live while the command runs).
std::vector<CObject> ObjvToVector(int objc, Tcl_Obj* const objv[]);

}  // namespace UTcl
