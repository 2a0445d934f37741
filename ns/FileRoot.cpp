#include "ns/FileRoot.h"

#include <sys/stat.h>

#include "kernel/core/PathBase.h"
#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/text/StringUtils.h"
#include "ns/Item.h"
#include "ns/Permissions.h"
#include "ns/UserLookup.h"
#include "ns/win32/NativeFolders.h"

namespace UNS {

namespace {

const char* const kDefaultFileFolder = "Files";

// An empty name is the folder itself: "base\\Files" is no path the shell parses.
std::string JoinPath(const std::string& folder, const std::string& name) {
    return name.empty() ? folder : folder + UKernel::kPathSeparator + name;
}

bool IsExistingDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A default candidate in the native form, or "" when it is no folder.
std::string DefaultFileFolderIn(const std::string& folder) {
    std::string candidate = JoinPath(folder, kDefaultFileFolder);
    UKernel::ConvertPath(candidate);
    return IsExistingDirectory(candidate) ? candidate : std::string();
}

}  // namespace

not_a_folder::not_a_folder(const std::string& name)
    : std::runtime_error(name + " is not a folder") {}

// Both attributes come from one lookup, so they are of one login.
std::string GetFileRoot(std::uint32_t slotID) {
    const StringMap attributes = GetUserLookup().GetAttributes(slotID);
    const std::string& serverBase = UPathBase::GetPathBase();
    std::string base = ValueOf(attributes, "base-directory");
    if (!UKernel::IsAbsolutePath(base)) base = JoinPath(serverBase, base);

    std::string root = ValueOf(attributes, "file-root");
    if (!root.empty()) {
        if (!UKernel::IsAbsolutePath(root)) root = JoinPath(base, root);
        if (IsExistingDirectory(root)) return root;
    }
    for (const std::string& folder : {base, serverBase}) {
        std::string candidate = DefaultFileFolderIn(folder);
        if (!candidate.empty()) return candidate;
    }
    Raise<std::runtime_error>(QUOR_WHERE, "Can't find root directory");
}

// Each piece is a direct child of the folder reached so far; the holder
// gives back every item on the way when a lookup throws.
CItem* ResolvePath(CPermissions* permissions, const std::string& root,
                   const std::string& current, const std::string& path) {
    CSharedPtr<CItem> item(Win32::GetFolderForPath(permissions, root));
    const std::string separator = UKernel::kPathSeparator;
    const std::string absolute = HasPrefix(path, separator) ? path : JoinPath(current, path);
    StringVector pieces;
    Split(absolute, separator, pieces);
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        CFolder* const folder =
            item->GetKind() == kKindFolder ? dynamic_cast<CFolder*>(item.Get()) : nullptr;
        if (folder == nullptr) throw not_a_folder(item->GetName());
        item = CSharedPtr<CItem>(folder->GetSubItem(piece, true));
    }
    return item.Detach();
}

CItem* ResolveUserPath(std::uint32_t slotID, const std::string& path) {
    const CSharedPtr<CPermissions> permissions(CUserPermissions::Create(slotID));
    const std::string root = GetFileRoot(slotID);
    return ResolvePath(permissions.Get(), root, std::string(), path);
}

}  // namespace UNS
