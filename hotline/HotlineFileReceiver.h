#pragma once

// The reader of flattened files on a file-transfer connection: a file
// upload and each file of a folder upload. The forks are appended to the
// partial upload item, what is written credited to the user in batches;
// the item takes its final name once the whole file is in.

#include <cstdint>
#include <string>

#include "hotline/HotlineTransfer.h"
#include "kernel/stream/Stream.h"
#include "ns/Item.h"

namespace UHotline {

class CHotlineFileReceiver {
public:
    // The connection (and told, the offsets the client was given) must
    // outlive the receiver; without told the forks are not checked.
    explicit CHotlineFileReceiver(CTransferConnection& connection, const CHotlineResume* told = nullptr)
        : connection_(connection), told_(told) {}

    // One flattened file into the partial item, then the item renamed to
    // its name without ".ilc". A failed rename leaves the partial item, with
    // all its bytes, and replaces nothing.
    void ReceiveFile(UNS::CFile& partial);
    // size bytes from the connection to the stream.
    void ReceiveFork(UNS::CStream& stream, std::uint32_t size);

private:
    // The next n bytes, taken out of the receive buffer.
    std::string Take(std::uint32_t n);
    void Skip(std::uint32_t n);
    // The INFO fork: type and creator stored, the rest read past.
    void ReceiveInfo(UNS::CFile& partial);
    void ReceiveNextFork(UNS::CFile& partial);
    void Complete(UNS::CFile& partial);

    CTransferConnection& connection_;
    const CHotlineResume* told_;
};

}  // namespace UHotline
