// Folder downloads. The client reads as many items as the registration
// announced, so the walk stops there: a tree that grew since, or a child
// the count left out with its later siblings (a sub-tree too big for
// Hotline), would otherwise send headers the client never reads. The walk
// does not measure items again to skip what the count left out: each size
// is a side-file lookup, and that would double the cost of every file. A
// file no path reaches is skipped by both, for one look at its data fork.

#include "hotline/HotlineFolderSender.h"

#include <stdexcept>

#include "hotline/FolderItems.h"
#include "hotline/HotlineBytes.h"
#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr std::size_t kMaxWireLength = 0xFFFF;
constexpr std::uint32_t kWordSize = 2;

// The registration counts the folder itself.
std::uint32_t ItemsBelow(const CPendingTransfer& transfer) { return transfer.count > 0 ? transfer.count - 1 : 0; }

void AppendName(std::string& body, const std::string& name) {
    Check<std::runtime_error>(CheckLevel(name.size() > kMaxWireLength), QUOR_WHERE_AS(kPlace),
                              "Item name too long for Hotline");
    body += '\0';
    body += ToBytes(static_cast<std::uint16_t>(name.size()));
    body += name;
}

}  // namespace

CHotlineFolderSender::CHotlineFolderSender(CTransferConnection& connection)
    : connection_(connection), headersLeft_(ItemsBelow(connection.Transfer())) {}

// The children are held until the folder is done.
void CHotlineFolderSender::SendFolder(UNS::CFolder& folder, const CFolderWalkPath& walkPath) {
    if (walkPath.size() >= kMaxFolderWalkDepth || !entered_.Enter(folder)) return;
    const std::vector<CSharedPtr<UNS::CItem>> children = folder.GetSubItems();
    for (const CSharedPtr<UNS::CItem>& child : children) {
        if (headersLeft_ == 0) return;
        if (IsUnreachableFile(*child)) continue;
        SendChild(*child, walkPath);
    }
}

// Unresolved shortcuts are neither counted nor offered.
void CHotlineFolderSender::SendChild(UNS::CItem& child, const CFolderWalkPath& walkPath) {
    const std::uint8_t kind = child.GetKind();
    if (kind == UNS::kKindFolder)
        SendSubFolder(static_cast<UNS::CFolder&>(child), walkPath);
    else if (kind == UNS::kKindFile)
        SendFileItem(static_cast<UNS::CFile&>(child), walkPath);
}

void CHotlineFolderSender::SendSubFolder(UNS::CFolder& child, const CFolderWalkPath& walkPath) {
    const std::uint16_t action = OfferFolderItem(walkPath, child);
    Check<std::runtime_error>(CheckLevel(action == kFolderActionSendFile), QUOR_WHERE_AS(kPlace),
                              "Hotline peer wants a folder sent as a file, I don't really know, killing the client");
    Check<std::runtime_error>(
        CheckLevel(action == kFolderActionResumeFile), QUOR_WHERE_AS(kPlace),
        "Hotline peer wants part of a folder sent as a file, I don't really know, killing the client");
    CFolderWalkPath below = walkPath;
    below.push_back(child.GetName());
    SendFolder(child, below);
}

void CHotlineFolderSender::SendFileItem(UNS::CFile& child, const CFolderWalkPath& walkPath) {
    const std::uint16_t action = OfferFolderItem(walkPath, child);
    if (action != kFolderActionSendFile && action != kFolderActionResumeFile) return;
    const CHotlineResume resume =
        action == kFolderActionResumeFile ? ReadResumeData() : CHotlineResume(CHotlineResume::Forks());
    SendFlattenedFile(connection_, child, resume, true);
    trailerDue_ = true;
}

void CHotlineFolderSender::Finish() {
    if (!trailerDue_) return;
    TakeWord();  // the trailer, unread
    trailerDue_ = false;
}

std::uint16_t CHotlineFolderSender::OfferFolderItem(const CFolderWalkPath& walkPath, UNS::CItem& item) {
    const bool folder = item.GetKind() == UNS::kKindFolder;
    std::string body = ToBytes(folder ? kFolderItemFolder : kFolderItemFile);
    body += ToBytes(static_cast<std::uint16_t>(walkPath.size() + 1));
    for (const std::string& name : walkPath) AppendName(body, name);
    AppendName(body, item.GetName());
    Check<std::runtime_error>(CheckLevel(body.size() > kMaxWireLength), QUOR_WHERE_AS(kPlace),
                              "Datapath too long for Hotline");
    connection_.Write(ToBytes(static_cast<std::uint16_t>(body.size())) + body);
    if (headersLeft_ > 0) --headersLeft_;
    if (trailerDue_) connection_.WaitForBytes(2 * kWordSize);
    Finish();
    return TakeWord();
}

CHotlineResume CHotlineFolderSender::ReadResumeData() {
    const std::uint16_t length = TakeWord();
    connection_.WaitForBytes(length);
    std::string& received = connection_.ReceiveBuffer();
    CHotlineResume resume = CHotlineResume::Unserialize(received.data(), length);
    received.erase(0, length);
    return resume;
}

std::uint16_t CHotlineFolderSender::TakeWord() {
    connection_.WaitForBytes(kWordSize);
    std::string& received = connection_.ReceiveBuffer();
    const std::uint16_t word = ReadBigEndian16(received.data());
    received.erase(0, kWordSize);
    return word;
}

void SendFolder(CTransferConnection& connection, UNS::CFolder& folder) {
    CHotlineFolderSender sender(connection);
    sender.SendFolder(folder, CFolderWalkPath());
    sender.Finish();
}

}  // namespace UHotline
