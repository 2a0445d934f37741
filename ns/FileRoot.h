#pragma once

// The door into the namespace: a user's file root and the resolution of a
// path under it. Every piece of a path is looked up as a direct child of
// the folder reached so far, so a path never leaves the root.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace UNS {

class CItem;
class CPermissions;

// The item's name and " is not a folder"; thrown without logging.
class not_a_folder : public std::runtime_error {
public:
    explicit not_a_folder(const std::string& name);
};

// The native path of the user's file root, computed anew on each call
// under the users lock. Throws "Can't find root directory".
std::string GetFileRoot(std::uint32_t slotID);

// The item path names in the tree rooted at the native folder root, seen
// with permissions; a relative path is read from current. One reference
// for the caller.
CItem* ResolvePath(CPermissions* permissions, const std::string& root,
                   const std::string& current, const std::string& path);

// ResolvePath for the user, from the user's root. One reference for the caller.
CItem* ResolveUserPath(std::uint32_t slotID, const std::string& path);

}  // namespace UNS
