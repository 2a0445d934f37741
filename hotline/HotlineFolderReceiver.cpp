// Folder uploads. Every header names its whole path below the upload
// folder, so nothing is kept between items; an interrupted file keeps its
// partial ".ilc" file, which the next upload of the tree resumes.

#include "hotline/HotlineFolderReceiver.h"

#include <stdexcept>

#include "hotline/FieldValues.h"
#include "hotline/FolderItems.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlineFileNames.h"
#include "hotline/HotlineFolder.h"
#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/FileServices.h"
#include "ns/EntryName.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr char kPartialSuffix[] = ".ilc";
// Two bytes that are not read, the u16 item type at offset 2 and the u16 number of names at offset
// 4.
constexpr std::uint32_t kHeaderStartSize = 6;
// One byte that is not read, then the u16 length of the name.
constexpr std::uint32_t kNameHeadSize = 3;
constexpr std::uint32_t kFileBlockCountSize = 4;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// A name the namespace would parse as another entry ("." and ".." among
// them) or store under another name never reaches it.
void CheckItemName(const std::string& name) {
    CheckUploadName(name);
    Check<std::runtime_error>(
        CheckLevel(!UNS::IsPlainEntryName(name) || UKernel::SanitizeFileName(name) != name),
        QUOR_WHERE_AS(kPlace), "You are not allowed to upload an item with this name.");
}

// Any std::exception from the lookup, whatever its cause, comes back as a null pointer, so callers
// test for an item instead of catching.
CSharedPtr<UNS::CItem> FindSubItem(UNS::CFolder& folder, const std::string& name) {
    try {
        return CSharedPtr<UNS::CItem>(folder.GetSubItem(name, true));
    } catch (const std::exception&) {
        return CSharedPtr<UNS::CItem>();
    }
}

// A fork of 0xFFFFFFFF bytes still passes; one byte more is refused, since the cast would turn
// 0x100000000 into 0 and the client would be told to start over.
std::uint32_t ForkSizeOnTheWire(std::uint64_t size) {
    Check<std::runtime_error>(CheckLevel(size > kMax32), QUOR_WHERE_AS(kPlace), "File too long for Hotline");
    return static_cast<std::uint32_t>(size);
}

// Send it whole, or resume it behind the resume block: one write.
std::string FileAction(std::uint32_t data, std::uint32_t resource) {
    // One fork with bytes is enough for a resume: data 0 and resource 100 take the path below,
    // with a data offset of 0.
    if (data == 0 && resource == 0) return ToBytes(kFolderActionSendFile);
    std::string resume;
    CHotlineResume({{CHotlineResume::kDataFork, data}, {CHotlineResume::kResourceFork, resource}}).Serialize(resume);
    return ToBytes(kFolderActionResumeFile) + ToBytes(static_cast<std::uint16_t>(resume.size())) + resume;
}

}  // namespace

void CHotlineFolderReceiver::ReceiveItems(UNS::CFolder& uploadFolder) {
    // Asks for the first header; after that each item handled ends by asking for the next, so the
    // loop sends nothing itself.
    SendAction(kFolderActionNextItem);
    for (;;) ReceiveFolderItem(uploadFolder);
}

void CHotlineFolderReceiver::ReceiveFolderItem(UNS::CFolder& uploadFolder) {
    connection_.WaitForBytes(kHeaderStartSize);
    std::string& received = connection_.ReceiveBuffer();
    const std::uint16_t type = ReadBigEndian16(received.data() + 2);
    const std::uint16_t count = ReadBigEndian16(received.data() + 4);
    received.erase(0, kHeaderStartSize);
    Check<std::runtime_error>(CheckLevel(count == 0), QUOR_WHERE_AS(kPlace), "No item name?");
    CSharedPtr<UNS::CFolder> current(&uploadFolder, true);
    // The count includes the item's own name: with 3, two names are entered as folders and the
    // third is left for the item; with 1 the item goes right into the upload folder.
    for (std::uint16_t n = 1; n < count; ++n) current = CSharedPtr<UNS::CFolder>(EnterFolder(*current, TakeName()));
    const std::string name = TakeName();
    CheckItemName(name);
    if (type != kFolderItemFile) {
        current->CreateFolder(name);
        SendAction(kFolderActionNextItem);
    } else {
        ReceiveFileItem(*current, name);
    }
}

// The length is known only once the head is in, hence two waits. What is read is erased, so the
// next reader finds its bytes at the front: a name of 5 bytes takes 8 off the buffer.
std::string CHotlineFolderReceiver::TakeName() {
    connection_.WaitForBytes(kNameHeadSize);
    std::string& received = connection_.ReceiveBuffer();
    const std::uint16_t length = ReadBigEndian16(received.data() + 1);
    received.erase(0, kNameHeadSize);
    connection_.WaitForBytes(length);
    std::string name = received.substr(0, length);
    received.erase(0, length);
    return name;
}

// Folders of the path are never made here: an earlier header made them.
UNS::CFolder* CHotlineFolderReceiver::EnterFolder(UNS::CFolder& folder, const std::string& name) {
    CheckItemName(name);
    CSharedPtr<UNS::CItem> item(folder.GetSubItem(name, true));
    Check<std::runtime_error>(CheckLevel(item->GetKind() != UNS::kKindFolder), QUOR_WHERE_AS(kPlace),
                              "Subitem is not a folder");
    return static_cast<UNS::CFolder*>(item.Detach());
}

void CHotlineFolderReceiver::ReceiveFileItem(UNS::CFolder& folder, const std::string& name) {
    // Only the finished name is looked up, so a leftover partial file does not count as present
    // and goes on to be resumed.
    if (FindSubItem(folder, name)) {
        SendAction(kFolderActionNextItem);
        return;
    }
    const std::string partialName = name + kPartialSuffix;
    folder.CreateFile(partialName);
    CSharedPtr<UNS::CItem> item(folder.GetSubItem(partialName, true));
    Check<std::runtime_error>(CheckLevel(item->GetKind() != UNS::kKindFile), QUOR_WHERE_AS(kPlace),
                              "Partial file is not a file");
    auto& partial = static_cast<UNS::CFile&>(*item);
    // Measured once and used twice: the offsets sent to the client and those given to
    // ReceiveFlattenedFile must agree on where each fork goes on.
    const std::uint32_t data = ForkSizeOnTheWire(partial.GetDataForkSize());
    const std::uint32_t resource = ForkSizeOnTheWire(partial.GetResourceForkSize());
    connection_.Write(FileAction(data, resource));
    Skip(kFileBlockCountSize);  // the client's byte count: the forks say how much follows
    const CHotlineResume told({{CHotlineResume::kDataFork, data}, {CHotlineResume::kResourceFork, resource}});
    ReceiveFlattenedFile(connection_, partial, &told);
    SendAction(kFolderActionNextItem);
}

void CHotlineFolderReceiver::SendAction(std::uint16_t action) { connection_.Write(ToBytes(action)); }

// Waits for all n bytes first; erasing from a shorter buffer would leave the rest to be taken for
// the data that follows.
void CHotlineFolderReceiver::Skip(std::uint32_t n) {
    connection_.WaitForBytes(n);
    connection_.ReceiveBuffer().erase(0, n);
}

UNS::CFolder* OpenUploadFolder(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name) {
    CheckItemName(name);
    CSharedPtr<UNS::CFolder> parent(ResolveHotlineFolder(userSlot, path));
    CSharedPtr<UNS::CItem> found = FindSubItem(*parent, name);
    // A folder already there is reused, so a repeated upload goes on in the same tree. A new one
    // is looked up again to get a reference to it.
    if (!found || found->GetKind() != UNS::kKindFolder) {
        parent->CreateFolder(name);
        found = CSharedPtr<UNS::CItem>(parent->GetSubItem(name, true));
        Check<std::runtime_error>(CheckLevel(found->GetKind() != UNS::kKindFolder), QUOR_WHERE_AS(kPlace),
                                  "Upload partial item is not a folder");
    }
    return static_cast<UNS::CFolder*>(found.Detach());
}

void ReceiveFolder(CTransferConnection& connection) {
    const CPendingTransfer& transfer = connection.Transfer();
    // Held for the whole transfer; ReceiveItems leaves by an exception, and unwinding gives the
    // reference back.
    CSharedPtr<UNS::CFolder> folder(OpenUploadFolder(transfer.userSlot, transfer.path, transfer.name));
    CHotlineFolderReceiver(connection).ReceiveItems(*folder);
}

}  // namespace UHotline
