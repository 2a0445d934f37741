/*
 * Decides from names and three rights which entries are shown and which folders take uploads. The
 * visibility tests combine a drop box test on the folder text with a hidden-name test on the
 * entry, and the Check methods turn a refusal into access_denied. The item forms go through the
 * virtual file forms, so an override of the file rule reaches them too. A derived class supplies
 * the rights; for a user they are fetched through the user lookup at creation and then kept in the
 * object.
 */
#include "ns/Permissions.h"

#include "kernel/platform/StringConversions.h"
#include "ns/UserLookup.h"

namespace UNS {

namespace {

// The word must be given in lower case, since only the text is lowered: "My Drop Box" holds "drop
// box", but the word "Drop Box" would never be found.
bool LowerCaseContains(const std::string& text, const char* word) {
    std::string lower = text;
    ToLower(lower);
    return lower.find(word) != std::string::npos;
}

}  // namespace

access_denied::access_denied(const std::string& name)
    : std::runtime_error("Access denied to item: " + name) {}

bool CPermissions::CanSeeItem(const std::string& folder, const std::string& name) {
    return CanSeeFile(folder, name);
}

// In a drop box a user without the right sees the unfinished uploads, and
// those alone, hidden or not.
bool CPermissions::CanSeeFile(const std::string& folder, const std::string& name) {
    if (IsDropBoxPath(folder) && !CanViewDropBoxes()) return IsPartialName(name);
    return !IsHiddenName(name) || CanSeeHidden();
}

// Unlike an unfinished file, a folder inside a drop box has no exception: without the right it
// stays out of sight whatever its name.
bool CPermissions::CanSeeFolder(const std::string& folder, const std::string& name) {
    if (IsDropBoxPath(folder) && !CanViewDropBoxes()) return false;
    return !IsHiddenName(name) || CanSeeHidden();
}

void CPermissions::CheckItem(const std::string& folder, const std::string& name) {
    CheckFile(folder, name);
}

void CPermissions::CheckFile(const std::string& folder, const std::string& name) {
    if (!CanSeeFile(folder, name)) throw access_denied(name);
}

void CPermissions::CheckFolder(const std::string& folder, const std::string& name) {
    if (!CanSeeFolder(folder, name)) throw access_denied(name);
}

// The words are looked for in the whole path, so a folder inherits from those above it:
// "\Uploads\Music" is accepted because of its parent.
bool CPermissions::CanUploadInto(const std::string& path) {
    return CanUploadAnywhere() || IsDropBoxPath(path) || IsUploadFolderPath(path);
}

CUserPermissions::CUserPermissions(std::uint32_t slotID, bool viewDropBoxes, bool uploadAnywhere)
    : slotID_(slotID), viewDropBoxes_(viewDropBoxes), uploadAnywhere_(uploadAnywhere) {}

// Slot 0 is the server itself.
CUserPermissions* CUserPermissions::Create(std::uint32_t slotID) {
    if (slotID == 0) return new CUserPermissions(slotID, true, true);
    CUserLookup& users = GetUserLookup();
    const bool viewDropBoxes = users.HasPrivilege(slotID, "view-drop-boxes");
    const bool uploadAnywhere = users.HasPrivilege(slotID, "upload-anywhere");
    return new CUserPermissions(slotID, viewDropBoxes, uploadAnywhere);
}

bool CUserPermissions::CanUploadAnywhere() { return uploadAnywhere_; }
bool CUserPermissions::CanSeeHidden() { return false; }
bool CUserPermissions::CanViewDropBoxes() { return viewDropBoxes_; }

bool IsUploadFolderPath(const std::string& text) { return LowerCaseContains(text, "upload"); }
bool IsDropBoxPath(const std::string& text) { return LowerCaseContains(text, "drop box"); }
bool IsPartialName(const std::string& text) { return LowerCaseContains(text, ".ilc"); }
bool IsHiddenName(const std::string& text) { return !text.empty() && text[0] == '.'; }

}  // namespace UNS
