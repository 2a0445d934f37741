// File browsing and file management: listing a folder, reading and
// changing an item's information, deleting, creating, moving and aliasing,
// and the requests for downloads and uploads, which register the transfer
// for the file-transfer port. Every item is reached from the user's file
// root with the user's permissions; a failure's text shows no native folder
// above that root.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <exception>
#include <string>

#include "hotline/ClientErrorText.h"
#include "hotline/FieldIds.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlineFileNames.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "hotline/HotlineTransfer.h"
#include "hotline/TransferRegistry.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/FileServices.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/StringUtils.h"
#include "ns/Item.h"
#include "ns/Permissions.h"
#include "services/ClientAPI.h"

namespace UHotline {
namespace {

// Answers a client's file requests, one handler per kind of work. AddFileTasks puts the handlers
// in the task table, wrapped in ServeFileRequest, so a handler reports failure simply by throwing.
// Browsing and changing requests turn the path and name fields into a live item through
// ResolveClientFolder and ResolveRequestItem, then check the privilege and act. Download and
// upload requests move no file data: they check privileges and path, call AddTransfer, and reply
// with the reference it returns. GetTransferSize comes after AddTransfer because it takes that
// reference.
constexpr std::uint16_t kTranGetFileList = 200;
constexpr std::uint16_t kTranDownloadFile = 202;
constexpr std::uint16_t kTranUploadFile = 203;
constexpr std::uint16_t kTranDeleteFile = 204;
constexpr std::uint16_t kTranNewFolder = 205;
constexpr std::uint16_t kTranGetFileInfo = 206;
constexpr std::uint16_t kTranSetFileInfo = 207;
constexpr std::uint16_t kTranMoveFile = 208;
constexpr std::uint16_t kTranMakeFileAlias = 209;
constexpr std::uint16_t kTranDownloadFolder = 210;
constexpr std::uint16_t kTranUploadFolder = 213;

// Field IDs and task types are separate number spaces that overlap: 203 is kTranUploadFile above
// and kFieldResumeData here, so a constant of one group can't stand in for the other.
constexpr std::uint16_t kFieldFileListEntry = 200;
constexpr std::uint16_t kFieldFileName = 201;
constexpr std::uint16_t kFieldResumeData = 203;
constexpr std::uint16_t kFieldTransferOptions = 204;
constexpr std::uint16_t kFieldFileKindText = 205;
constexpr std::uint16_t kFieldFileCreatorCode = 206;
constexpr std::uint16_t kFieldFileSize = 207;
constexpr std::uint16_t kFieldFileCreateDate = 208;
constexpr std::uint16_t kFieldFileModifyDate = 209;
constexpr std::uint16_t kFieldFileComment = 210;
constexpr std::uint16_t kFieldFileNewName = 211;
constexpr std::uint16_t kFieldFileTypeCode = 213;
constexpr std::uint16_t kFieldFolderItemCount = 220;

// An upload not yet complete shows this signature; the list and the
// information differ in the creator.
constexpr std::uint32_t kPartialType = MakeFourCharCode("HTft");
constexpr std::uint32_t kPartialListCreator = MakeFourCharCode("HLTC");
constexpr std::uint32_t kPartialInfoCreator = MakeFourCharCode("HTLC");
constexpr char kPartialKindText[] = "HTft";

using CItemHolder = CSharedPtr<UNS::CItem>;
using CFolderHolder = CSharedPtr<UNS::CFolder>;

bool IsFolder(UNS::CItem& item) { return item.GetKind() == UNS::kKindFolder; }
bool IsFile(UNS::CItem& item) { return item.GetKind() == UNS::kKindFile; }

// The field holds 32 bits; bigger files show the largest size it takes.
std::uint32_t WireFileSize(UNS::CItem& item) {
    // Keeps the cast below valid, since only a file is a CFile; folders and other kinds report 0.
    if (!IsFile(item)) return 0;
    const std::uint64_t size = static_cast<UNS::CFile&>(item).GetSize();
    // The 64-bit size is clamped before it is narrowed. A file of 5,368,709,120 bytes shows as
    // 4,294,967,295; a bare cast would wrap it to 1,073,741,824.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

CHotlineFileEntry MakeFileEntry(UNS::CItem& item) {
    const std::string name = item.GetName();
    // A partial upload is known by its name alone, and then the item's own type and creator are
    // not asked for.
    const bool partial = UNS::IsPartialName(name);
    const std::uint32_t type = partial ? kPartialType : item.GetType();
    const std::uint32_t creator = partial ? kPartialListCreator : item.GetCreator();
    // The kind test guards the cast to CFolder; whatever is not a folder counts 0 sub-items.
    const std::uint32_t count = IsFolder(item) ? static_cast<UNS::CFolder&>(item).CountSubItems() : 0;
    return CHotlineFileEntry(type, creator, WireFileSize(item), count, name);
}

CHotlineString FourCharCodeField(std::uint32_t code) { return CHotlineString(FourCharCodeToString(code)); }

// Anything that is not a folder falls under the file privilege, including kinds that are neither
// folder nor file.
const char* EitherPrivilege(UNS::CItem& item, const char* forFolder, const char* forFile) {
    return IsFolder(item) ? forFolder : forFile;
}

// A missing field and a field holding 0 give the same result, so use this only where 0 means
// nothing was announced.
std::uint32_t OptionalNumber(const CHotlineTask& task, std::uint16_t id) {
    return task.HasObject(id) ? task.GetObject(id).GetNumber() : 0;
}

// The comparison folds the number to 0 or 1 before it becomes 8 bits wide. A plain cast would turn
// 256 into 0; here it gives 1.
std::uint8_t TransferOptions(const CHotlineTask& task) { return OptionalNumber(task, kFieldTransferOptions) != 0; }

// The reference travels as the bytes of the 32-bit value in a string field, not as a
// CHotlineNumber.
CHotlineString ReferenceField(std::uint32_t reference) { return CHotlineString(ToBytes(reference)); }

// An empty fork list, for transfers that have no resume position to hand over.
CHotlineResume NoResume() { return CHotlineResume(CHotlineResume::Forks()); }

}  // namespace

void CHotlinePeer::AddFileTasks(CTaskTable& table) {
    table[kTranGetFileList] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleGetFileList>, true};
    table[kTranDeleteFile] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleDeleteFile>, true};
    table[kTranNewFolder] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleNewFolder>, true};
    table[kTranGetFileInfo] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleGetFileInfo>, true};
    table[kTranSetFileInfo] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleSetFileInfo>, true};
    // Move and alias share one handler, as do the two downloads below. These handlers look at the
    // task type again to tell the cases apart, so another type mapped to them would run as an
    // alias or as a file download.
    table[kTranMoveFile] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleMoveOrAlias>, true};
    table[kTranMakeFileAlias] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleMoveOrAlias>, true};
    table[kTranDownloadFile] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleDownload>, true};
    table[kTranDownloadFolder] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleDownload>, true};
    table[kTranUploadFile] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleUploadFile>, true};
    table[kTranUploadFolder] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleUploadFolder>, true};
}

// The handler is a template argument, so each instance has the plain signature the table stores
// and needs no state of its own. Whatever the handler throws passes through WithClientErrorText
// with this user's slot ID.
template <void (CHotlinePeer::*handler)(CHotlinePeer::CRequest&)>
void CHotlinePeer::ServeFileRequest(CRequest& request) {
    WithClientErrorText(slotID_, [&] { (this->*handler)(request); });
}

// The path is checked before anything is looked up with it. Callers put the returned pointer
// straight into a CFolderHolder, which then looks after its lifetime.
UNS::CFolder* CHotlinePeer::ResolveClientFolder(const CHotlinePath& path) {
    CheckClientPath(path);
    return ResolveFolder(path);
}

// Finds the item from the request's path and its name field. The folder is held only for the
// lookup, and callers take the result into a CItemHolder at once.
UNS::CItem* CHotlinePeer::ResolveRequestItem(CRequest& request) {
    const CFolderHolder folder(ResolveClientFolder(request.path));
    return folder->GetSubItem(request.task.GetObject(kFieldFileName).GetString(), true);
}

// An item that can't be described is left out; the others still go.
void CHotlinePeer::HandleGetFileList(CRequest& request) {
    // A folder that can't be resolved fails the whole request, as this stands outside the try
    // block below.
    const CFolderHolder folder(ResolveClientFolder(request.path));
    for (const CItemHolder& item : folder->GetSubItems()) {
        try {
            // Each item adds one more field with the same ID, so an empty folder gives a reply
            // without entries. The entry is built before AddObject is called, so an item that
            // throws in MakeFileEntry leaves nothing half-written in the reply.
            request.reply.AddObject(kFieldFileListEntry, MakeFileEntry(*item));
        } catch (...) {
        }
    }
}

void CHotlinePeer::HandleDeleteFile(CRequest& request) {
    const CItemHolder item(ResolveRequestItem(request));
    // Which privilege is needed depends on the item's kind, so the item must be found first; a
    // missing item therefore fails before the privilege is looked at.
    api_->RequirePrivilege(EitherPrivilege(*item, "delete-folders", "delete-files"));
    item->Delete();
}

// The namespace reports no failure of its own: a folder that is not there
// afterwards could not be made. One that was there already is no failure.
void CHotlinePeer::HandleNewFolder(CRequest& request) {
    // Unlike deleting, this needs no item to choose the privilege, so it is checked before the
    // request is read.
    api_->RequirePrivilege("create-folders");
    // Both names are kept: the folder is made and looked up under the adjusted name, while a
    // failure is reported with the one the client sent.
    const std::string requested = request.task.GetObject(kFieldFileName).GetString();
    const std::string name = NewFolderName(requested);
    const CFolderHolder folder(ResolveClientFolder(request.path));
    // A folder that takes uploads needs no more than "create-folders"; any other place also needs
    // "upload-anywhere".
    if (!folder->CanUploadInto()) api_->RequirePrivilege("upload-anywhere");
    folder->CreateFolder(name);
    try {
        const CItemHolder created(folder->GetSubItem(name, false));
        // A file that already has this name is found too, but it is no folder, so control falls
        // through to the failure below.
        if (IsFolder(*created)) return;
    } catch (const std::exception&) {
    }
    FailFolderCreation(requested);
}

void CHotlinePeer::HandleGetFileInfo(CRequest& request) {
    const CItemHolder item(ResolveRequestItem(request));
    // The file test comes first, so a folder whose name looks like a partial upload still shows
    // its own type and creator here.
    const bool partial = IsFile(*item) && UNS::IsPartialName(item->GetName());
    CHotlineTask& reply = request.reply;
    reply.AddObject(kFieldFileTypeCode, FourCharCodeField(partial ? kPartialType : item->GetType()));
    reply.AddObject(kFieldFileCreatorCode, FourCharCodeField(partial ? kPartialInfoCreator : item->GetCreator()));
    // This field holds text, not a code: the MIME type for ordinary items, the fixed signature for
    // partial uploads.
    reply.AddObject(kFieldFileKindText, CHotlineString(partial ? kPartialKindText : item->GetMimeType()));
    // The name is the item's own, not an echo of the one in the request.
    reply.AddObject(kFieldFileName, CHotlineString(item->GetName()));
    reply.AddObject(kFieldFileCreateDate, CHotlineDate(item->GetCreationTime()));
    reply.AddObject(kFieldFileModifyDate, CHotlineDate(item->GetModificationTime()));
    reply.AddObject(kFieldFileSize, CHotlineNumber(WireFileSize(*item)));
    reply.AddObject(kFieldFileComment, CHotlineString(item->GetComments()));
}

// A comment set stays when the rename that follows fails.
void CHotlinePeer::HandleSetFileInfo(CRequest& request) {
    const CHotlineTask& task = request.task;
    const CItemHolder item(ResolveRequestItem(request));
    // Presence decides, not content: an empty comment field still sets the comments, to an empty
    // text.
    if (task.HasObject(kFieldFileComment)) {
        api_->RequirePrivilege(EitherPrivilege(*item, "comment-folders", "comment-files"));
        item->SetComments(task.GetObject(kFieldFileComment).GetString());
    }
    if (!task.HasObject(kFieldFileNewName)) return;
    const std::string newName = UKernel::SanitizeFileName(task.GetObject(kFieldFileNewName).GetString());
    // A request that repeats the old name, perhaps only to carry a new comment, ends here and
    // needs no rename privilege. The comparison uses the sanitized name, so a new name that
    // sanitizing turns back into the old one also counts as unchanged.
    if (newName == task.GetObject(kFieldFileName).GetString()) return;
    api_->RequirePrivilege(EitherPrivilege(*item, "rename-folders", "rename-files"));
    // The sanitized name is what gets checked, because that is the name Rename receives.
    CheckUploadName(newName);
    item->Rename(newName);
}

void CHotlinePeer::HandleMoveOrAlias(CRequest& request) {
    // Decides both the privilege and the action; every type other than kTranMoveFile is served as
    // an alias.
    const bool move = request.task.GetType() == kTranMoveFile;
    const CItemHolder item(ResolveRequestItem(request));
    // Checked before the destination is resolved, so a user without the privilege is refused
    // whether or not the new path exists. Moving depends on the item's kind, while aliases have
    // one privilege for both.
    api_->RequirePrivilege(move ? EitherPrivilege(*item, "move-folders", "move-files") : "make-aliases");
    // The holder keeps the folder alive through the call below, which gets only the bare pointer.
    const CFolderHolder destination(ResolveClientFolder(request.newPath));
    if (move)
        item->Move(destination.Get());
    else
        item->Link(destination.Get());
}

// A drop box's contents need "view-drop-boxes" before anything else is read.
void CHotlinePeer::HandleDownload(CRequest& request) {
    const CHotlineTask& task = request.task;
    const bool folder = task.GetType() == kTranDownloadFolder;
    api_->RequirePrivilege(folder ? "download-folders" : "download-files");
    if (request.path.HasDropBox()) api_->RequirePrivilege("view-drop-boxes");
    // A client that continues a download sends how far it got; without that field the transfer is
    // registered with no fork positions.
    const CHotlineResume resume =
        task.HasObject(kFieldResumeData) ? task.GetObject(kFieldResumeData).GetResume() : NoResume();
    const std::string name = task.GetObject(kFieldFileName).GetString();
    CheckClientPath(request.path);
    // The final 0 stands where the uploads pass the size the client announced; a download has
    // none.
    const std::uint32_t reference =
        AddTransfer(folder ? kTransferKindFolder : kTransferKindFile, slotID_, ClientAddress(), request.path, resume,
                    name, kTransferDownload, TransferOptions(task), 0);
    const CTransferSize size = GetTransferSize(reference);
    // A file's client counts what its connection carries, headers and all.
    const std::uint32_t announced =
        folder ? size.first
               : GetFileDownloadLength(slotID_, request.path, name, resume, TransferOptions(task));
    // The client gets the reference here, and the size and count fields describe the same
    // registered transfer.
    request.reply.AddObject(kFieldReferenceNumber, ReferenceField(reference));
    request.reply.AddObject(kFieldTransferSize, CHotlineNumber(announced));
    // The folder itself is not one of its items.
    if (folder) request.reply.AddObject(kFieldFolderItemCount, CHotlineNumber(size.second - 1));
}

// The resume data tells the client how much of a partial upload is there.
void CHotlinePeer::HandleUploadFile(CRequest& request) {
    const CHotlineTask& task = request.task;
    const std::uint8_t options = TransferOptions(task);
    // The size is optional; a client that leaves it out is registered with 0.
    const std::uint32_t announced = OptionalNumber(task, kFieldTransferSize);
    api_->RequirePrivilege("upload-files");
    // The path decides: one that leads through an upload folder or a drop box needs only
    // "upload-files", any other also needs "upload-anywhere".
    if (!request.path.HasUploadOrDropBox()) api_->RequirePrivilege("upload-anywhere");
    const std::string name = task.GetObject(kFieldFileName).GetString();
    CheckUploadName(name);
    CheckClientPath(request.path);
    // No resume positions are passed in, since for an upload they go the other way: the reply
    // below tells the client what is already present.
    const std::uint32_t reference = AddTransfer(kTransferKindFile, slotID_, ClientAddress(), request.path, NoResume(),
                                                name, kTransferUpload, options, announced);
    // For a file upload the pair holds the bytes present in the data fork and in the resource
    // fork, not a size and an item count as for a folder download.
    const CTransferSize present = GetTransferSize(reference);
    request.reply.AddObject(kFieldReferenceNumber, ReferenceField(reference));
    // With nothing present there is nothing to resume, and the reply carries only the reference.
    // If either fork has bytes, both are sent: 4096 and 0 give a data fork at 4096 and a resource
    // fork at 0.
    if (present.first == 0 && present.second == 0) return;
    request.reply.AddObject(kFieldResumeData, CHotlineResume({{CHotlineResume::kDataFork, present.first},
                                                              {CHotlineResume::kResourceFork, present.second}}));
}

// A folder upload always goes by the folder protocol's item actions: its
// options flag is set whatever the request holds.
void CHotlinePeer::HandleUploadFolder(CRequest& request) {
    const CHotlineTask& task = request.task;
    api_->RequirePrivilege("upload-folders");
    const std::string name = task.GetObject(kFieldFileName).GetString();
    CheckUploadName(name);
    if (!request.path.HasUploadOrDropBox()) api_->RequirePrivilege("upload-anywhere");
    const std::uint32_t announced = OptionalNumber(task, kFieldTransferSize);
    CheckClientPath(request.path);
    // The literal 1 takes the place of TransferOptions(task), which the file upload uses.
    const std::uint32_t reference = AddTransfer(kTransferKindFolder, slotID_, ClientAddress(), request.path, NoResume(),
                                                name, kTransferUpload, 1, announced);
    GetTransferSize(reference);
    request.reply.AddObject(kFieldReferenceNumber, ReferenceField(reference));
}

}  // namespace UHotline
