#pragma once

// The channel of type "filestream": a server stream (a fork of a shared
// file) read, written and sought by scripts through Tcl's own commands.
// Created readable and writable whichever way the stream was opened: the
// stream refuses what it cannot do.

#include <cstdint>

#include "kernel/object/Shared.h"
#include "kernel/stream/Stream.h"
#include "tcl/TclChannel.h"

namespace UTclCommandsNS {

class CStreamChannel : public UTcl::CChannel {
public:
    // Named "chan" and the next number; holds a reference on the stream
    // until the channel goes.
    CStreamChannel(UTcl::CInterp& interp, UNS::CStream* stream);

protected:
    int Input(char* buffer, int toRead, int* errorCode) override;
    int Output(const char* buffer, int toWrite, int* errorCode) override;
    std::int64_t Seek(std::int64_t offset, int mode, int* errorCode) override;

private:
    CSharedPtr<UNS::CStream> stream_;
};

}  // namespace UTclCommandsNS
