// File browsing and file management: listing a folder, reading and
// changing an item's information, deleting, creating, moving and aliasing.
// Every item is reached from the user's file root with the user's
// permissions; a failure's text shows no native folder above that root.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "hotline/ClientErrorText.h"
#include "hotline/FieldIds.h"
#include "hotline/HotlineFileNames.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "kernel/core/DangerousPath.h"
#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/FileServices.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/StringUtils.h"
#include "ns/Item.h"
#include "ns/Permissions.h"
#include "services/ClientAPI.h"

namespace UHotline {
namespace {

constexpr char kPlace[] = "CHotlinePeer";

constexpr std::uint16_t kTranGetFileList = 200;
constexpr std::uint16_t kTranDeleteFile = 204;
constexpr std::uint16_t kTranNewFolder = 205;
constexpr std::uint16_t kTranGetFileInfo = 206;
constexpr std::uint16_t kTranSetFileInfo = 207;
constexpr std::uint16_t kTranMoveFile = 208;
constexpr std::uint16_t kTranMakeFileAlias = 209;

constexpr std::uint16_t kFieldFileListEntry = 200;
constexpr std::uint16_t kFieldFileName = 201;
constexpr std::uint16_t kFieldFileKindText = 205;
constexpr std::uint16_t kFieldFileCreatorCode = 206;
constexpr std::uint16_t kFieldFileSize = 207;
constexpr std::uint16_t kFieldFileCreateDate = 208;
constexpr std::uint16_t kFieldFileModifyDate = 209;
constexpr std::uint16_t kFieldFileComment = 210;
constexpr std::uint16_t kFieldFileNewName = 211;
constexpr std::uint16_t kFieldFileTypeCode = 213;

// An upload not yet complete shows this signature; the list and the
// information differ in the creator.
constexpr std::uint32_t kPartialType = MakeFourCharCode("HTft");
constexpr std::uint32_t kPartialListCreator = MakeFourCharCode("HLTC");
constexpr std::uint32_t kPartialInfoCreator = MakeFourCharCode("HTLC");
constexpr char kPartialKindText[] = "HTft";

constexpr char kDangerousName[] = "You are not allowed to upload an item with this name.";

using CItemHolder = CSharedPtr<UNS::CItem>;
using CFolderHolder = CSharedPtr<UNS::CFolder>;

bool IsFolder(UNS::CItem& item) { return item.GetKind() == UNS::kKindFolder; }
bool IsFile(UNS::CItem& item) { return item.GetKind() == UNS::kKindFile; }

// The field holds 32 bits; bigger files show the largest size it takes.
std::uint32_t WireFileSize(UNS::CItem& item) {
    if (!IsFile(item)) return 0;
    const std::uint64_t size = static_cast<UNS::CFile&>(item).GetSize();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

CHotlineFileEntry MakeFileEntry(UNS::CItem& item) {
    const std::string name = item.GetName();
    const bool partial = UNS::IsPartialName(name);
    const std::uint32_t type = partial ? kPartialType : item.GetType();
    const std::uint32_t creator = partial ? kPartialListCreator : item.GetCreator();
    const std::uint32_t count = IsFolder(item) ? static_cast<UNS::CFolder&>(item).CountSubItems() : 0;
    return CHotlineFileEntry(type, creator, WireFileSize(item), count, name);
}

CHotlineString FourCharCodeField(std::uint32_t code) { return CHotlineString(FourCharCodeToString(code)); }

const char* EitherPrivilege(UNS::CItem& item, const char* forFolder, const char* forFile) {
    return IsFolder(item) ? forFolder : forFile;
}

void CheckNameIsSafe(const std::string& name) {
    Check<std::runtime_error>(CheckLevel(UKernel::IsPathDangerous(name)), QUOR_WHERE_AS(kPlace), kDangerousName);
}

}  // namespace

void CHotlinePeer::AddFileTasks(CTaskTable& table) {
    table[kTranGetFileList] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleGetFileList>, true};
    table[kTranDeleteFile] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleDeleteFile>, true};
    table[kTranNewFolder] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleNewFolder>, true};
    table[kTranGetFileInfo] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleGetFileInfo>, true};
    table[kTranSetFileInfo] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleSetFileInfo>, true};
    table[kTranMoveFile] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleMoveOrAlias>, true};
    table[kTranMakeFileAlias] = {&CHotlinePeer::ServeFileRequest<&CHotlinePeer::HandleMoveOrAlias>, true};
}

template <void (CHotlinePeer::*handler)(CHotlinePeer::CRequest&)>
void CHotlinePeer::ServeFileRequest(CRequest& request) {
    WithClientErrorText(slotID_, [&] { (this->*handler)(request); });
}

UNS::CFolder* CHotlinePeer::ResolveClientFolder(const CHotlinePath& path) {
    CheckClientPath(path);
    return ResolveFolder(path);
}

UNS::CItem* CHotlinePeer::ResolveRequestItem(CRequest& request) {
    const CFolderHolder folder(ResolveClientFolder(request.path));
    return folder->GetSubItem(request.task.GetObject(kFieldFileName).GetString(), true);
}

// An item that can't be described is left out; the others still go.
void CHotlinePeer::HandleGetFileList(CRequest& request) {
    const CFolderHolder folder(ResolveClientFolder(request.path));
    for (const CItemHolder& item : folder->GetSubItems()) {
        try {
            request.reply.AddObject(kFieldFileListEntry, MakeFileEntry(*item));
        } catch (...) {
        }
    }
}

void CHotlinePeer::HandleDeleteFile(CRequest& request) {
    const CItemHolder item(ResolveRequestItem(request));
    api_->RequirePrivilege(EitherPrivilege(*item, "delete-folders", "delete-files"));
    item->Delete();
}

// The namespace reports no failure of its own: a folder that is not there
// afterwards could not be made. One that was there already is no failure.
void CHotlinePeer::HandleNewFolder(CRequest& request) {
    api_->RequirePrivilege("create-folders");
    const std::string requested = request.task.GetObject(kFieldFileName).GetString();
    const std::string name = NewFolderName(requested);
    const CFolderHolder folder(ResolveClientFolder(request.path));
    if (!folder->CanUploadInto()) api_->RequirePrivilege("upload-anywhere");
    folder->CreateFolder(name);
    try {
        const CItemHolder created(folder->GetSubItem(name, false));
        if (IsFolder(*created)) return;
    } catch (const std::exception&) {
    }
    FailFolderCreation(requested);
}

void CHotlinePeer::HandleGetFileInfo(CRequest& request) {
    const CItemHolder item(ResolveRequestItem(request));
    const bool partial = IsFile(*item) && UNS::IsPartialName(item->GetName());
    CHotlineTask& reply = request.reply;
    reply.AddObject(kFieldFileTypeCode, FourCharCodeField(partial ? kPartialType : item->GetType()));
    reply.AddObject(kFieldFileCreatorCode, FourCharCodeField(partial ? kPartialInfoCreator : item->GetCreator()));
    reply.AddObject(kFieldFileKindText, CHotlineString(partial ? kPartialKindText : item->GetMimeType()));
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
    if (task.HasObject(kFieldFileComment)) {
        api_->RequirePrivilege(EitherPrivilege(*item, "comment-folders", "comment-files"));
        item->SetComments(task.GetObject(kFieldFileComment).GetString());
    }
    if (!task.HasObject(kFieldFileNewName)) return;
    const std::string newName = UKernel::SanitizeFileName(task.GetObject(kFieldFileNewName).GetString());
    if (newName == task.GetObject(kFieldFileName).GetString()) return;
    api_->RequirePrivilege(EitherPrivilege(*item, "rename-folders", "rename-files"));
    CheckNameIsSafe(newName);
    item->Rename(newName);
}

void CHotlinePeer::HandleMoveOrAlias(CRequest& request) {
    const bool move = request.task.GetType() == kTranMoveFile;
    const CItemHolder item(ResolveRequestItem(request));
    api_->RequirePrivilege(move ? EitherPrivilege(*item, "move-folders", "move-files") : "make-aliases");
    const CFolderHolder destination(ResolveClientFolder(request.newPath));
    if (move)
        item->Move(destination.Get());
    else
        item->Link(destination.Get());
}

}  // namespace UHotline
