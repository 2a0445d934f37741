#pragma once

// The items of the shared file tree: the base every subsystem programs
// against and its three kinds. No file-system logic here; the Windows
// classes in ns/win32 derive from these. Items take no lock: one thread uses
// an item at a time, and each request resolves and releases its own.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/object/Shared.h"
#include "kernel/stream/Stream.h"

namespace UNS {

class CAppleDoubleReader;
class CFolder;
class CPermissions;

// Seconds since 1970-01-01 00:00:00 read on the local clock. 64 bits wide,
// so times after 2038 keep their value.
using ItemTime = std::int64_t;

enum : std::uint8_t {
    kKindFile = 0,
    kKindFolder = 1,
    kKindUnavailable = 2,
};

class CItem : public CShared {
public:
    // Refusal of an operation the item does not offer: the message and the
    // item's name. Thrown without logging.
    class not_supported : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Takes a reference to permissions for the item's life.
    CItem(CPermissions* permissions, const std::string& parentPath, const std::string& name);
    ~CItem() override;
    CItem(const CItem&) = delete;
    CItem& operator=(const CItem&) = delete;

    // "file", "folder", "unresolved", or "alien" for any other kind.
    virtual std::string GetKindName();
    virtual std::uint8_t GetKind() = 0;
    virtual std::string GetName();
    virtual std::string GetParentPath();
    virtual std::string GetFSPath();

    virtual std::uint32_t GetType() = 0;
    virtual std::uint32_t GetCreator() = 0;
    virtual std::string GetMimeType() = 0;
    virtual ItemTime GetAccessTime() = 0;
    virtual ItemTime GetCreationTime() = 0;
    virtual ItemTime GetModificationTime() = 0;
    virtual std::string GetComments() = 0;

    virtual void SetType(std::uint32_t type);
    virtual void SetCreator(std::uint32_t creator);
    virtual void SetMimeType(const std::string& mimeType);
    virtual void SetComments(const std::string& comments);
    virtual void SetAccessTime(ItemTime time);
    virtual void SetCreationTime(ItemTime time);
    virtual void SetModificationTime(ItemTime time);

    // These act on the file system only: the object keeps its old name and
    // paths; resolve again to work on the entry afterwards.
    virtual void Delete();
    virtual void Rename(const std::string& newName);
    virtual void Move(CFolder* destination);
    virtual void Link(CFolder* destination);
    virtual void Copy(CFolder* destination);

    CPermissions* GetPermissions() const { return permissions_; }
    // Parent path, separator and name: the item's own path in the tree.
    std::string GetFullPath() const;

protected:
    [[noreturn]] void Refuse(const char* message) const;

private:
    CPermissions* permissions_;
    std::string parentPath_;
    std::string name_;
};

class CFile : public CItem {
public:
    using CItem::CItem;

    std::uint8_t GetKind() override;
    std::uint32_t GetType() override;     // '????'
    std::uint32_t GetCreator() override;  // '????'
    std::string GetMimeType() override;   // "application/octet-stream"

    // Resource fork plus data fork, asked in that order.
    virtual std::uint64_t GetSize();
    virtual std::uint64_t GetDataForkSize() = 0;
    // New streams, one reference each for the caller; mode: ns/OpenMode.h.
    virtual CStream* OpenDataFork(std::uint8_t mode) = 0;
    virtual std::uint64_t GetResourceForkSize() = 0;
    virtual CStream* OpenResourceFork(std::uint8_t mode) = 0;
};

class CFolder : public CItem {
public:
    using CItem::CItem;

    std::uint8_t GetKind() override;
    std::uint32_t GetType() override;     // 'fldr'
    std::uint32_t GetCreator() override;  // 0
    std::string GetMimeType() override;   // "x-folder/folder"

    // Asks the permissions with parent path + "\" + name.
    virtual bool CanUploadInto();
    // Failures are not reported: look the new entry up to know.
    virtual void CreateFolder(const std::string& name) = 0;
    virtual void CreateFile(const std::string& name) = 0;
    // Every entry, hidden and invisible ones included.
    virtual std::uint32_t CountSubItems() = 0;
    // One reference for the caller. With check, an entry the permissions
    // hide fails with access_denied.
    virtual CItem* GetSubItem(const std::string& name, bool check) = 0;
    // The children the user may see, in the folder's listing order.
    virtual std::vector<CSharedPtr<CItem>> GetSubItems() = 0;
    virtual void MakeFolder(const std::string& name) = 0;
    virtual CFolder* GetAppleDoubleFolder(bool create) = 0;
    virtual CAppleDoubleReader* GetAppleDoubleReader(const std::string& name, bool writable) = 0;
    // The platform's folder object, without a reference for the caller.
    virtual void* GetShellFolder() = 0;
};

class CUnavailable : public CItem {
public:
    using CItem::CItem;

    std::uint8_t GetKind() override;
    std::uint32_t GetType() override;     // 'alis'
    std::uint32_t GetCreator() override;  // 'fndr'
    std::string GetMimeType() override;   // "x-shortcut/unresolved"

    virtual std::uint8_t GetTargetKind() = 0;
};

// The option "create-apple-double-files-if-needed" (default on), asked
// anew on every call.
bool CreateAppleDoubleFilesIfNeeded();

}  // namespace UNS
