#pragma once

// Downloads and uploads of one namespace item, each on a file-transfer
// peer of its own with the simple callback below. An upload goes to a
// partial file (its name + ".ilc") that gets the final name once the
// promised bytes are in; one that ends short is continued by the next
// start of the same name.

#include <cstdint>
#include <string>

#include "kernel/net/InternetAddress.h"
#include "kernel/object/Shared.h"
#include "kernel/stream/Stream.h"
#include "ns/Item.h"
#include "ns/transfer/FileTransferPeer.h"

namespace UFileTransferPeerManager {

// One stream for the peer; an upload's partial file to rename at the end.
class CSimpleCallback : public CFileTransferPeer::CCallback {
public:
    // Adopts the caller's reference to stream; takes one to item (may be null).
    CSimpleCallback(const std::string& finalName, UNS::CStream* stream, UNS::CFile* item,
                    std::uint64_t promisedSize);

    // Renames the partial file. A failed rename is logged and the partial
    // file stays as it is, with all its bytes, and no existing file is
    // replaced.
    void OnUploadComplete() override;
    void OnFinished() override;
    UNS::CStream* TakeStream(std::uint64_t& expectedSize) override;

private:
    const std::string finalName_;
    CSharedPtr<UNS::CStream> stream_;
    CSharedPtr<UNS::CFile> item_;
    const std::uint64_t promisedSize_;
};

// Failures of opening the data fork go to the caller, and no peer starts.
void StartDownload(std::uint32_t userSlotID, UNS::CFile* file, bool passive,
                   const CInternetAddress& address);
// name is the client's: after sanitizing it must be a plain name that is
// not dangerous (hidden, "desktop.ini", a link), else UNS::access_denied.
// std::runtime_error "Item already fully exists" when only the final file
// is there, "Subitem not a file (?#@)" when the partial name is no file.
// A partial file made here goes again when its data fork can't be opened.
void StartUpload(std::uint32_t userSlotID, UNS::CFolder* folder, const std::string& name,
                 std::uint64_t promisedSize, bool passive, const CInternetAddress& address);

}  // namespace UFileTransferPeerManager
