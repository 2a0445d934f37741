#pragma once

// The writer of flattened files on a file-transfer connection: a file
// download and each file of a folder download. Each fork is charged to
// the user before its first byte, paced by the bandwidth throttle, and
// what a failure leaves unsent is refunded to the account.

#include <cstdint>
#include <string>

#include "hotline/FieldValues.h"
#include "hotline/HotlineTransfer.h"
#include "kernel/stream/Stream.h"
#include "ns/Item.h"

namespace UHotline {

class CHotlineFileSender {
public:
    // The connection must outlive the sender.
    explicit CHotlineFileSender(CTransferConnection& connection) : connection_(connection) {}

    // One flattened file: header, INFO, DATA and MACR, each fork from its
    // resume offset on. totalFirst: the u32 size of what follows goes first.
    void SendFile(UNS::CFile& file, const CHotlineResume& resume, bool totalFirst);
    // The prefix, with sizeField the u32 count of bytes that follow, then the
    // stream from offset: exactly the count taken before the first byte,
    // however the stream changes meanwhile, then the suffix. The prefix goes
    // out in the write of the first piece, the suffix in that of the last.
    void SendFork(std::string prefix, UNS::CStream& stream, std::uint32_t offset, bool sizeField,
                  const std::string& suffix = std::string());

private:
    // The fork's header and a size of 0 when nothing of it is to be sent.
    void SendForkOrNothing(std::string prefix, UNS::CStream* stream, std::uint32_t offset,
                           std::uint64_t bytes);
    // rest bytes of the stream from its position, already charged; rest
    // counts down as pieces go out.
    void SendPieces(std::string& prefix, UNS::CStream& stream, std::uint64_t& rest, const std::string& suffix);

    CTransferConnection& connection_;
};

}  // namespace UHotline
