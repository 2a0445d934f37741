#include "ns/Item.h"

#include "kernel/core/Options.h"
#include "kernel/platform/KernelPlatform.h"
#include "ns/Permissions.h"

namespace UNS {

namespace {

constexpr std::uint32_t kUnknownCode = 0x3F3F3F3F;  // '????'
constexpr std::uint32_t kFolderType = 0x666C6472;   // 'fldr'
constexpr std::uint32_t kAliasType = 0x616C6973;    // 'alis'
constexpr std::uint32_t kFinderCode = 0x666E6472;   // 'fndr'

}  // namespace

CItem::CItem(CPermissions* permissions, const std::string& parentPath, const std::string& name)
    : permissions_(permissions), parentPath_(parentPath), name_(name) {
    permissions_->Retain();
}

CItem::~CItem() { permissions_->Release(); }

std::string CItem::GetKindName() {
    switch (GetKind()) {
        case kKindFile:
            return "file";
        case kKindFolder:
            return "folder";
        case kKindUnavailable:
            return "unresolved";
        default:
            return "alien";
    }
}

std::string CItem::GetName() { return name_; }

std::string CItem::GetParentPath() { return parentPath_; }

std::string CItem::GetFullPath() const {
    const std::string separator = UKernel::kPathSeparator;
    const bool parentEndsInSeparator =
        parentPath_.size() >= separator.size() &&
        parentPath_.compare(parentPath_.size() - separator.size(), separator.size(), separator) == 0;
    return parentEndsInSeparator ? parentPath_ + name_ : parentPath_ + separator + name_;
}

void CItem::Refuse(const char* message) const { throw not_supported(message + name_); }

std::string CItem::GetFSPath() { Refuse("Can't get fs path on item "); }
void CItem::SetType(std::uint32_t) { Refuse("Can't set type on item "); }
void CItem::SetCreator(std::uint32_t) { Refuse("Can't set creator on item "); }
void CItem::SetMimeType(const std::string&) { Refuse("Can't set mime type on item "); }
void CItem::SetComments(const std::string&) { Refuse("Can't set comments on item "); }
void CItem::SetAccessTime(ItemTime) { Refuse("Can't set access time on item "); }
void CItem::SetCreationTime(ItemTime) { Refuse("Can't set creation time on item "); }
void CItem::SetModificationTime(ItemTime) { Refuse("Can't set modification time on item "); }
void CItem::Delete() { Refuse("Can't delete item "); }
void CItem::Rename(const std::string&) { Refuse("Can't rename item "); }
void CItem::Move(CFolder*) { Refuse("Can't move item "); }
void CItem::Link(CFolder*) { Refuse("Can't link item "); }
void CItem::Copy(CFolder*) { Refuse("Can't copy item "); }

std::uint8_t CFile::GetKind() { return kKindFile; }
std::uint32_t CFile::GetType() { return kUnknownCode; }
std::uint32_t CFile::GetCreator() { return kUnknownCode; }
std::string CFile::GetMimeType() { return "application/octet-stream"; }

std::uint64_t CFile::GetSize() {
    const std::uint64_t resourceForkSize = GetResourceForkSize();
    return resourceForkSize + GetDataForkSize();
}

std::uint8_t CFolder::GetKind() { return kKindFolder; }
std::uint32_t CFolder::GetType() { return kFolderType; }
std::uint32_t CFolder::GetCreator() { return 0; }
std::string CFolder::GetMimeType() { return "x-folder/folder"; }

// Always one separator, also after the root's "\": the rules only look for
// words in the text.
bool CFolder::CanUploadInto() {
    return GetPermissions()->CanUploadInto(GetParentPath() + UKernel::kPathSeparator + GetName());
}

std::uint8_t CUnavailable::GetKind() { return kKindUnavailable; }
std::uint32_t CUnavailable::GetType() { return kAliasType; }
std::uint32_t CUnavailable::GetCreator() { return kFinderCode; }
std::string CUnavailable::GetMimeType() { return "x-shortcut/unresolved"; }

bool CreateAppleDoubleFilesIfNeeded() {
    return UOptionsManager::GetBooleanOption("create-apple-double-files-if-needed", true);
}

}  // namespace UNS
