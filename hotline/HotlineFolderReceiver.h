#pragma once

// The server's side of a folder upload: the client announces one item
// after another, each behind a header naming its path below the upload
// folder; the server makes folders and partial files as they come and
// tells the client, per file, to send it whole, to resume it from what a
// partial file already holds, or to go on.

#include <cstdint>
#include <string>

#include "hotline/HotlineTransfer.h"
#include "ns/Item.h"

namespace UHotline {

class CHotlinePath;

class CHotlineFolderReceiver {
public:
    // The connection must outlive the receiver.
    explicit CHotlineFolderReceiver(CTransferConnection& connection) : connection_(connection) {}

    // The start word, then items until the client is done: that, like any
    // failure, ends it with an exception.
    void ReceiveItems(UNS::CFolder& uploadFolder);
    // One item below the upload folder. Its path's folders must exist; a
    // name holding a separator, a drive colon or anything else the
    // namespace would not take as it is, "." and "..", and dangerous names
    // are refused before any namespace call.
    void ReceiveFolderItem(UNS::CFolder& uploadFolder);

private:
    std::string TakeName();
    UNS::CFolder* EnterFolder(UNS::CFolder& folder, const std::string& name);
    // An item of that name already there is never written over.
    void ReceiveFileItem(UNS::CFolder& folder, const std::string& name);
    void SendAction(std::uint16_t action);
    void Skip(std::uint32_t n);

    CTransferConnection& connection_;
};

// The folder of that name in the user's folder at path, made when missing.
// One reference for the caller.
UNS::CFolder* OpenUploadFolder(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name);

}  // namespace UHotline
