#pragma once

// The server's side of a folder download: the tree below the transfer's
// folder offered item by item, depth first, each folder before its
// contents; the client answers each offer with an action word, and a file
// it asks for follows as a flattened file behind its byte count.

#include <cstdint>
#include <string>
#include <vector>

#include "hotline/FieldValues.h"
#include "hotline/FolderItems.h"
#include "hotline/HotlineTransfer.h"
#include "ns/Item.h"

namespace UHotline {

// Names from the transfer's folder (excluded) down to a walked folder.
using CFolderWalkPath = std::vector<std::string>;

class CHotlineFolderSender {
public:
    // The connection must outlive the sender. The client was told the
    // registration's count of items, so no more headers than that go out.
    explicit CHotlineFolderSender(CTransferConnection& connection);

    // The folder's contents; a folder kMaxFolderWalkDepth names down, or one
    // entered before, is not entered, and nothing more is offered once the
    // count is reached.
    void SendFolder(UNS::CFolder& folder, const CFolderWalkPath& walkPath);
    // Takes the trailer of the last file sent, if it is still to come.
    void Finish();
    // The item's header; the client's action word.
    std::uint16_t OfferFolderItem(const CFolderWalkPath& walkPath, UNS::CItem& item);
    // A resume block: u16 length, then the resume data.
    CHotlineResume ReadResumeData();

private:
    void SendChild(UNS::CItem& child, const CFolderWalkPath& walkPath);
    void SendSubFolder(UNS::CFolder& child, const CFolderWalkPath& walkPath);
    void SendFileItem(UNS::CFile& child, const CFolderWalkPath& walkPath);
    std::uint16_t TakeWord();

    CTransferConnection& connection_;
    CFolderWalkEntries entered_;
    std::uint32_t headersLeft_;
    // The trailer word of the file sent last is read behind the next
    // header: one wait for both words instead of one for each.
    bool trailerDue_ = false;
};

}  // namespace UHotline
