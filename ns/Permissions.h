#pragma once

// Which entries a user may see and where the user may upload, from the
// entries' names and two privileges. The name tests are plain substring
// tests; other subsystems call them directly.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernel/object/Shared.h"

namespace UNS {

// "Access denied to item: " and the entry's name; thrown without logging.
class access_denied : public std::runtime_error {
public:
    explicit access_denied(const std::string& name);
};

// The rules ask only the last three operations, so an implementation
// changes them through those. The folder text is the name of the folder
// that directly holds the entry (empty for the root).
class CPermissions : public CShared {
public:
    virtual bool CanSeeItem(const std::string& folder, const std::string& name);
    virtual bool CanSeeFile(const std::string& folder, const std::string& name);
    virtual bool CanSeeFolder(const std::string& folder, const std::string& name);
    virtual void CheckItem(const std::string& folder, const std::string& name);
    virtual void CheckFile(const std::string& folder, const std::string& name);
    virtual void CheckFolder(const std::string& folder, const std::string& name);
    // path: the folder's parent path, "\" and its name.
    virtual bool CanUploadInto(const std::string& path);
    virtual bool CanUploadAnywhere() = 0;
    virtual bool CanSeeHidden() = 0;
    virtual bool CanViewDropBoxes() = 0;
};

// A connected user's rights, read once when made.
class CUserPermissions : public CPermissions {
public:
    // Slot 0 gets both rights without asking the user list; an unknown slot
    // fails with the user list's logic_error.
    static CUserPermissions* Create(std::uint32_t slotID);

    bool CanUploadAnywhere() override;
    bool CanSeeHidden() override;  // never
    bool CanViewDropBoxes() override;

    std::uint32_t GetSlotID() const { return slotID_; }

private:
    CUserPermissions(std::uint32_t slotID, bool viewDropBoxes, bool uploadAnywhere);

    std::uint32_t slotID_;
    bool viewDropBoxes_;
    bool uploadAnywhere_;
};

bool IsUploadFolderPath(const std::string& text);  // holds "upload", any case
bool IsDropBoxPath(const std::string& text);       // holds "drop box", any case
bool IsPartialName(const std::string& text);       // holds ".ilc", any case
bool IsHiddenName(const std::string& text);        // begins with "."

}  // namespace UNS
