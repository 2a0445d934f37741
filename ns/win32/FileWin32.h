#pragma once

// A file of the shared tree: its data is the Windows file (a handle stream,
// with the shell's stream as a second way in), its Mac type, creator,
// comment and resource fork live in its side file, with fixed answers when
// there is none. A file reached through a link shows the target's data and
// metadata; its times, delete, rename, move, copy and link act on the link.

#include <cstdint>
#include <string>

#include "ns/Item.h"

struct IShellFolder;
struct IStream;
struct _ITEMIDLIST;

namespace UNS {
namespace Win32 {

class CFileWin32 : public CFile {
public:
    // Takes a reference to holder and a copy of entry.
    CFileWin32(CPermissions* permissions, IShellFolder* holder, const std::string& parentPath,
               const std::string& name, const _ITEMIDLIST* entry, const std::string& fsPath,
               const std::string& entryPath);
    ~CFileWin32() override;

    std::string GetFSPath() override;
    std::uint32_t GetType() override;
    std::uint32_t GetCreator() override;
    ItemTime GetAccessTime() override;
    ItemTime GetCreationTime() override;
    ItemTime GetModificationTime() override;
    std::string GetComments() override;
    void SetType(std::uint32_t type) override;
    void SetCreator(std::uint32_t creator) override;
    void SetComments(const std::string& comments) override;
    void SetAccessTime(ItemTime time) override;
    void SetCreationTime(ItemTime time) override;
    void SetModificationTime(ItemTime time) override;
    void Delete() override;
    void Rename(const std::string& newName) override;
    void Move(CFolder* destination) override;
    void Link(CFolder* destination) override;
    void Copy(CFolder* destination) override;

    std::uint64_t GetDataForkSize() override;
    CStream* OpenDataFork(std::uint8_t mode) override;
    std::uint64_t GetResourceForkSize() override;
    CStream* OpenResourceFork(std::uint8_t mode) override;

    const std::string& GetEntryPath() const { return entryPath_; }

private:
    IShellFolder* holder_;
    IStream* shellStream_ = nullptr;
    std::string fsPath_;
    std::string entryPath_;
    _ITEMIDLIST* entry_;
};

}  // namespace Win32
}  // namespace UNS
