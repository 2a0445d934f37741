// The file item: data through a handle stream (the shell's stream when no
// handle reaches the file), Mac metadata through the side file, with fixed
// answers when there is none. Metadata writes that can't be stored are
// dropped: callers are not told.

#include "ns/win32/FileWin32.h"

#include "platform/win32/ComResult.h"

#include <shlobj.h>

#include <stdexcept>

#include "kernel/platform/FileServices.h"
#include "ns/OpenMode.h"
#include "ns/appledouble/AppleDoubleReader.h"
#include "ns/appledouble/StreamWriter.h"
#include "ns/win32/FolderPathsWin32.h"
#include "ns/win32/HandleStreamWin32.h"
#include "ns/win32/IStreamStreamWin32.h"
#include "ns/win32/NamespaceServicesWin32.h"
#include "ns/win32/NativeFolders.h"
#include "ns/win32/PIDL.h"

namespace UNS {
namespace Win32 {
namespace {

const char* const kPlace = "UNSWin32";
constexpr std::uint32_t kUnknownCode = 0x3F3F3F3F;  // '????'

using Reader = CSharedPtr<CAppleDoubleReader>;

}  // namespace

CFileWin32::CFileWin32(CPermissions* permissions, IShellFolder* holder,
                       const std::string& parentPath, const std::string& name,
                       const _ITEMIDLIST* entry, const std::string& fsPath,
                       const std::string& entryPath)
    : CFile(permissions, parentPath, name),
      holder_(holder),
      fsPath_(fsPath),
      entryPath_(entryPath),
      entry_(UPIDL::Clone(entry)) {
    holder_->AddRef();
}

CFileWin32::~CFileWin32() {
    if (shellStream_ != nullptr) shellStream_->Release();
    holder_->Release();
    CoTaskMemFree(entry_);
}

std::string CFileWin32::GetFSPath() { return fsPath_; }

std::uint32_t CFileWin32::GetType() {
    try {
        return Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, false))->GetType();
    } catch (...) {
        return kUnknownCode;
    }
}

std::uint32_t CFileWin32::GetCreator() {
    try {
        return Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, false))->GetCreator();
    } catch (...) {
        return kUnknownCode;
    }
}

std::string CFileWin32::GetComments() {
    try {
        return Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, false))
            ->GetEntry(CAppleDoubleReader::kComment);
    } catch (...) {
        return {};
    }
}

void CFileWin32::SetType(std::uint32_t type) {
    try {
        Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, true))->SetType(type);
    } catch (...) {
    }
}

void CFileWin32::SetCreator(std::uint32_t creator) {
    try {
        Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, true))->SetCreator(creator);
    } catch (...) {
    }
}

void CFileWin32::SetComments(const std::string& comments) {
    try {
        Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, true))
            ->SetEntry(CAppleDoubleReader::kComment, comments);
    } catch (...) {
    }
}

ItemTime CFileWin32::GetAccessTime() { return GetFileAccessTime(entryPath_); }
ItemTime CFileWin32::GetCreationTime() { return GetFileCreationTime(entryPath_); }
ItemTime CFileWin32::GetModificationTime() { return GetFileModificationTime(entryPath_); }

void CFileWin32::SetAccessTime(ItemTime time) { SetFileAccessTime(entryPath_, time); }
void CFileWin32::SetCreationTime(ItemTime time) { SetFileCreationTime(entryPath_, time); }
void CFileWin32::SetModificationTime(ItemTime time) { SetFileModificationTime(entryPath_, time); }

void CFileWin32::Delete() { DeleteFileAndSideFile(entryPath_); }

void CFileWin32::Rename(const std::string& newName) {
    RenameFileAndSideFile(entryPath_, newName);
}

void CFileWin32::Move(CFolder* destination) { MoveOrCopyFile(entryPath_, destination, 1); }

void CFileWin32::Copy(CFolder* destination) { MoveOrCopyFile(entryPath_, destination, 2); }

void CFileWin32::Link(CFolder* destination) {
    UKernel::CreateShellLink(entryPath_,
                             JoinNativePath(destination->GetFSPath(), GetName() + ".lnk"));
}

std::uint64_t CFileWin32::GetDataForkSize() { return GetFileAttributeData(fsPath_).size; }

CStream* CFileWin32::OpenDataFork(std::uint8_t mode) {
    try {
        return CHandleStreamWin32::Open(fsPath_, mode);
    } catch (...) {
        // The shell may still reach the data.
    }
    if (shellStream_ == nullptr) {
        CheckComResult(holder_->BindToStorage(reinterpret_cast<PCUIDLIST_RELATIVE>(entry_),
                                              nullptr, IID_IStream,
                                              reinterpret_cast<void**>(&shellStream_)),
                       QUOR_WHERE_AS(kPlace), "Coulnd't bind to stream");
    }
    // The cut and the end position of the mode, as a handle stream takes
    // them: an upload that appends must not write over the data.
    CSharedPtr<CIStreamStreamWin32> stream(new CIStreamStreamWin32(shellStream_, mode));
    if ((mode & kOpenTrunc) != 0) stream->SetSize(0);
    if ((mode & (kOpenTrunc | kOpenApp)) != 0) stream->Seek(2, 0);
    return stream.Detach();
}

std::uint64_t CFileWin32::GetResourceForkSize() {
    try {
        return Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, false))
            ->GetEntryLength(CAppleDoubleReader::kResourceFork);
    } catch (...) {
        return 0;
    }
}

CStream* CFileWin32::OpenResourceFork(std::uint8_t mode) {
    if (!IsWritableMode(mode)) {
        return Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, false))
            ->GetEntryStream(CAppleDoubleReader::kResourceFork);
    }
    if (IsReadableMode(mode))
        Raise<std::logic_error>(
            QUOR_WHERE_AS(kPlace),
            "Can't get a stream to a resource fork readable and writable at once on Win32");
    CSharedPtr<CStreamWriter> writer(
        Reader(GetAppleDoubleReader(GetPermissions(), fsPath_, true))
            ->GetEntryWriter(CAppleDoubleReader::kResourceFork));
    if ((mode & kOpenApp) == 0) writer->SetSize(0);
    return writer.Detach();
}

}  // namespace Win32
}  // namespace UNS
