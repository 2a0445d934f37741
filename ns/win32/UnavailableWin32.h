#pragma once

// A shell link whose target can't be reached or must not be followed. It
// stands for the link file itself: no data, no metadata, no side file.

#include <cstdint>
#include <string>

#include "ns/Item.h"

namespace UNS {
namespace Win32 {

class CUnavailableWin32 : public CUnavailable {
public:
    CUnavailableWin32(CPermissions* permissions, const std::string& parentPath,
                      const std::string& name, const std::string& targetPath,
                      const std::string& entryPath);

    ItemTime GetAccessTime() override;
    ItemTime GetCreationTime() override;
    ItemTime GetModificationTime() override;
    std::string GetComments() override;                    // always empty
    void SetComments(const std::string& comments) override;  // dropped
    void SetAccessTime(ItemTime time) override;
    void SetCreationTime(ItemTime time) override;
    void SetModificationTime(ItemTime time) override;
    void Delete() override;
    void Rename(const std::string& newName) override;
    void Move(CFolder* destination) override;
    void Link(CFolder* destination) override;
    void Copy(CFolder* destination) override;
    std::uint8_t GetTargetKind() override;

private:
    std::string targetPath_;
    std::string entryPath_;
};

}  // namespace Win32
}  // namespace UNS
