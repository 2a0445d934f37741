// The fork commands: a file's data or resource fork, as the user sees the
// file, opened as a "filestream" channel of the calling interpreter.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "commands/FileCommandWords.h"
#include "kernel/object/Shared.h"
#include "kernel/stream/Stream.h"
#include "ns/Item.h"
#include "ns/OpenMode.h"
#include "tcl/TclCommandsNSBlocks.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/TclStreamChannel.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"

namespace UTclCommandsNS {
namespace {

// The channel's name is the result. Neither truncate nor append: a data
// fork written over keeps its old bytes after the new ones, and a
// resource fork opened for writing starts empty.
void OpenForkChannel(UTcl::CInterp& interp, const StringVector& words, bool dataFork,
                     std::uint8_t mode) {
    const CSharedPtr<UNS::CItem> item = ResolveForUser(UTclGroup::IDOf(words[0]), words[1]);
    UNS::CFile* const file = NSCommands::AsFile(*item);
    if (file == nullptr) throw std::runtime_error("Not a file: " + item->GetName());
    const CSharedPtr<UNS::CStream> stream(dataFork ? file->OpenDataFork(mode)
                                                   : file->OpenResourceFork(mode));
    // From here on Tcl's reference alone keeps the channel, and the
    // channel's the stream.
    const CSharedPtr<CStreamChannel> channel(new CStreamChannel(interp, stream.Get()));
    interp.SetResult(channel->GetName());
}

constexpr char kUsageFork[] = "slotid item";
constexpr std::uint8_t kReading = UNS::kOpenIn | UNS::kOpenBinary;
constexpr std::uint8_t kWriting = UNS::kOpenOut | UNS::kOpenBinary;

template <bool DataFork, std::uint8_t Mode>
void ForkBody(UTcl::CInterp& interp, const StringVector& words) {
    OpenForkChannel(interp, words, DataFork, Mode);
}

}  // namespace

using CmdReadDataFork = UTclGroup::CmdOf<2, kUsageFork, &ForkBody<true, kReading>>;
using CmdReadResourceFork = UTclGroup::CmdOf<2, kUsageFork, &ForkBody<false, kReading>>;
using CmdWriteDataFork = UTclGroup::CmdOf<2, kUsageFork, &ForkBody<true, kWriting>>;
using CmdWriteResourceFork = UTclGroup::CmdOf<2, kUsageFork, &ForkBody<false, kWriting>>;

void RegisterForkCommands(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdReadDataFork>(interp, "::vek::ns::readdatafork");
    UTcl::CreateCommand<CmdReadResourceFork>(interp, "::vek::ns::readresfork");
    UTcl::CreateCommand<CmdWriteDataFork>(interp, "::vek::ns::writedatafork");
    UTcl::CreateCommand<CmdWriteResourceFork>(interp, "::vek::ns::writeresfork");
}

}  // namespace UTclCommandsNS
