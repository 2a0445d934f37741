#pragma once

// A reference-counted object that is a Tcl channel: its driver procedures
// forward every call of Tcl's to a virtual operation, and a subclass
// overrides the operations it supports; the base refuses all but closing.
// Tcl reaches the object only as the channel's instance data, on the thread
// that runs the interpreter.

#include <cstdint>
#include <string>

#include <tcl.h>

#include "kernel/object/Shared.h"
#include "tcl/wrap/TclInterp.h"

namespace UTcl {

class CChannel : public CShared {
public:
    // Creates the Tcl channel (mask: TCL_READABLE, TCL_WRITABLE or both)
    // and registers it in interp; Tcl then holds a reference of its own
    // besides the creator's. An empty name becomes "chan" and the next
    // number of a process-wide count.
    CChannel(CInterp& interp, const std::string& typeName, int mask, const std::string& name);
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;
    // Leaves the Tcl channel alone: it is gone by the time the object goes.
    ~CChannel() override;

    std::string GetName() const;

protected:
    // The operations Tcl's driver procedures call. Those the base refuses
    // throw std::logic_error "Unsupported". An interpreter may hold none
    // (Tcl closing at finalisation, a half close). An operation that throws
    // fails for Tcl with EIO; one that fails with another code returns -1
    // and sets *errorCode itself.
    virtual void BlockMode(int mode);
    virtual void Close2(CInterp& interp, int flags);
    virtual int Input(char* buffer, int toRead, int* errorCode);
    virtual int Output(const char* buffer, int toWrite, int* errorCode);
    // mode 0 from the start, 1 from the current position, 2 from the end;
    // the new position.
    virtual std::int64_t Seek(std::int64_t offset, int mode, int* errorCode);
    virtual void SetOption(CInterp& interp, const std::string& name, const std::string& value);
    // Appends the option's value to out; the empty name asks for all.
    virtual void GetOption(CInterp& interp, const std::string& name, Tcl_DString* out);
    // Nothing here has events of its own to watch, and Tcl asks after every
    // read: the base does nothing.
    virtual void Watch(int mask);
    virtual void GetHandle(int direction, ClientData* handle);
    // A full close; the base gives back Tcl's reference. An override must
    // give it back too, and touch nothing of the object afterwards.
    virtual void Close(CInterp& interp);

private:
    static int DriverCloseProc(ClientData instance, Tcl_Interp* interp);
    static int DriverInputProc(ClientData instance, char* buffer, int toRead, int* errorCode);
    static int DriverOutputProc(ClientData instance, const char* buffer, int toWrite,
                                int* errorCode);
    static int DriverSeekProc(ClientData instance, long offset, int mode, int* errorCode);
    static int DriverSetOptionProc(ClientData instance, Tcl_Interp* interp, const char* name,
                                   const char* value);
    static int DriverGetOptionProc(ClientData instance, Tcl_Interp* interp, const char* name,
                                   Tcl_DString* out);
    static void DriverWatchProc(ClientData instance, int mask);
    static int DriverGetHandleProc(ClientData instance, int direction, ClientData* handle);
    static int DriverClose2Proc(ClientData instance, Tcl_Interp* interp, int flags);
    static int DriverBlockModeProc(ClientData instance, int mode);
    static Tcl_WideInt DriverWideSeekProc(ClientData instance, Tcl_WideInt offset, int mode,
                                          int* errorCode);

    void FillType();

    // The type record points at this copy for the channel's whole life.
    std::string typeName_;
    std::string name_;
    Tcl_ChannelType type_{};
};

}  // namespace UTcl
