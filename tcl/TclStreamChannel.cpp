/*
 * Passes Tcl's channel reads, writes and seeks on to the held stream, converting between Tcl's
 * signed sizes and the stream's unsigned ones. The methods keep no position or buffer of their own
 * and leave the error code argument untouched.
 */
#include "tcl/TclStreamChannel.h"

#include <tcl.h>

namespace UTclCommandsNS {

namespace {

const char* const kTypeName = "filestream";

}  // namespace

CStreamChannel::CStreamChannel(UTcl::CInterp& interp, UNS::CStream* stream)
    : CChannel(interp, kTypeName, TCL_READABLE | TCL_WRITABLE, ""), stream_(stream, true) {}

// A refusal of the stream is thrown, and the channel's driver reports it.
int CStreamChannel::Input(char* buffer, int toRead, int*) {
    std::uint64_t count = static_cast<std::uint64_t>(toRead);
    stream_->Read(count, buffer);
    return static_cast<int>(count);
}

int CStreamChannel::Output(const char* buffer, int toWrite, int*) {
    std::uint64_t count = static_cast<std::uint64_t>(toWrite);
    stream_->Write(count, buffer);
    return static_cast<int>(count);
}

std::int64_t CStreamChannel::Seek(std::int64_t offset, int mode, int*) {
    // The stream takes the mode first, the reverse of this method's order.
    return static_cast<std::int64_t>(stream_->Seek(mode, offset));
}

}  // namespace UTclCommandsNS
