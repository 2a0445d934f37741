#pragma once

// A folder of the shared tree over a shell folder: lists and finds its
// entries (found by name through the shell's parse, listed from one
// enumeration cached for the object's life), makes their items (the child
// factory: files, folders, ".zip" archives as files, shell links followed
// one level), and keeps the side folder ".AppleDouble" and the side files
// of its entries. One thread uses an object at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "ns/Item.h"

struct IShellFolder;
struct _ITEMIDLIST;

namespace UNS {
namespace Win32 {

class CFolderWin32 : public CFolder {
public:
    // The side file of the folder itself, in its own side folder.
    static constexpr const char* kSelfSideFile = ".self";

    // Takes a reference to shellFolder. fsPath: where the content lies (a
    // followed link's target); entryPath: the entry in the parent folder
    // (the link file).
    CFolderWin32(CPermissions* permissions, const std::string& parentPath,
                 const std::string& name, IShellFolder* shellFolder, const std::string& fsPath,
                 const std::string& entryPath);
    ~CFolderWin32() override;

    std::string GetFSPath() override;
    ItemTime GetAccessTime() override;
    ItemTime GetCreationTime() override;
    ItemTime GetModificationTime() override;
    std::string GetComments() override;
    void SetComments(const std::string& comments) override;
    void SetAccessTime(ItemTime time) override;
    void SetCreationTime(ItemTime time) override;
    void SetModificationTime(ItemTime time) override;
    void Delete() override;
    void Rename(const std::string& newName) override;
    void Move(CFolder* destination) override;
    void Link(CFolder* destination) override;
    void Copy(CFolder* destination) override;

    void CreateFolder(const std::string& name) override;
    void CreateFile(const std::string& name) override;
    std::uint32_t CountSubItems() override;
    CItem* GetSubItem(const std::string& name, bool check) override;
    std::vector<CSharedPtr<CItem>> GetSubItems() override;
    void MakeFolder(const std::string& name) override;
    CFolder* GetAppleDoubleFolder(bool create) override;
    CAppleDoubleReader* GetAppleDoubleReader(const std::string& name, bool writable) override;
    void* GetShellFolder() override;

    const std::string& GetEntryPath() const { return entryPath_; }

    // The child factory (one reference for the caller).
    CItem* MakeChild(const _ITEMIDLIST* entry, bool check);
    CFolderWin32* MakeFolderChild(IShellFolder* holder, const _ITEMIDLIST* entry,
                                  const std::string& name, bool check);
    CFile* MakeFileChild(IShellFolder* holder, const _ITEMIDLIST* entry,
                         const std::string& name, bool check);

private:
    void GetEnum();
    void FreeChildren();
    // The child the shell's parse finds for a plain name, or null when the
    // parse knows none.
    CItem* ParsedSubItem(const std::string& name, bool check);
    // The first listed entry named exactly so.
    CItem* ListedSubItem(const std::string& name, bool check);

    IShellFolder* shellFolder_;
    std::vector<_ITEMIDLIST*> entries_;
    bool enumerated_ = false;
    std::string fsPath_;
    std::string entryPath_;
};

}  // namespace Win32
}  // namespace UNS
