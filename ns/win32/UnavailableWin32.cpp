// The item of a shell link that can't be followed: every operation acts on
// the link file, never on the target; comments are neither kept nor read.

#include "ns/win32/UnavailableWin32.h"

#include "kernel/platform/FileServices.h"
#include "ns/win32/FolderPathsWin32.h"
#include "ns/win32/NamespaceServicesWin32.h"

namespace UNS {
namespace Win32 {

// Stands for a link file by sending times, delete, rename, move and copy to the entry path through
// the shared file services. The target path is used in one place only, when a new link is made.
// Comments are answered empty and dropped when set.
CUnavailableWin32::CUnavailableWin32(CPermissions* permissions, const std::string& parentPath,
                                     const std::string& name, const std::string& targetPath,
                                     const std::string& entryPath)
    : CUnavailable(permissions, parentPath, name), targetPath_(targetPath), entryPath_(entryPath) {}

ItemTime CUnavailableWin32::GetAccessTime() { return GetFileAccessTime(entryPath_); }
ItemTime CUnavailableWin32::GetCreationTime() { return GetFileCreationTime(entryPath_); }
ItemTime CUnavailableWin32::GetModificationTime() { return GetFileModificationTime(entryPath_); }

std::string CUnavailableWin32::GetComments() { return {}; }
void CUnavailableWin32::SetComments(const std::string& /*comments*/) {}

void CUnavailableWin32::SetAccessTime(ItemTime time) { SetFileAccessTime(entryPath_, time); }
void CUnavailableWin32::SetCreationTime(ItemTime time) { SetFileCreationTime(entryPath_, time); }
void CUnavailableWin32::SetModificationTime(ItemTime time) {
    SetFileModificationTime(entryPath_, time);
}

void CUnavailableWin32::Delete() { UKernel::DeletePath(entryPath_); }

void CUnavailableWin32::Rename(const std::string& newName) {
    RenameItem(entryPath_, newName);
}

void CUnavailableWin32::Move(CFolder* destination) {
    // The folder variant is used for a link file too, because it leaves out the side-file step.
    MoveOrCopyFolder(entryPath_, destination, 1);
}

void CUnavailableWin32::Copy(CFolder* destination) {
    // Any mode but 1 copies.
    MoveOrCopyFolder(entryPath_, destination, 2);
}

void CUnavailableWin32::Link(CFolder* destination) {
    // The new link points at the stored target, not at this link file, so links don't chain. It is
    // named after the item with ".lnk" added.
    UKernel::CreateShellLink(targetPath_,
                             JoinNativePath(destination->GetFSPath(), GetName() + ".lnk"));
}

std::uint8_t CUnavailableWin32::GetTargetKind() { return kKindUnavailable; }

}  // namespace Win32
}  // namespace UNS
