#pragma once

// The item exchange of folder transfers: each item travels behind a header
// naming its path below the transfer's folder, and one side answers every
// header with an action word.

#include <cstdint>
#include <exception>
#include <set>
#include <string>

#include "kernel/platform/StringConversions.h"
#include "ns/Item.h"

namespace UHotline {

// The action words, both ways. In a download every other value skips the
// item (a folder is entered); in an upload 3 also starts the exchange.
inline constexpr std::uint16_t kFolderActionSendFile = 1;
inline constexpr std::uint16_t kFolderActionResumeFile = 2;
inline constexpr std::uint16_t kFolderActionNextItem = 3;

inline constexpr std::uint16_t kFolderItemFile = 0;
inline constexpr std::uint16_t kFolderItemFolder = 1;

// A folder this many names below the transfer's folder is offered, not
// entered: the registration's count stops there too.
inline constexpr std::size_t kMaxFolderWalkDepth = 50;

// A file the file system can't describe. A listing may show one that no
// path reaches: a character the code page lacks shows as '?' in its name
// or in the name of a folder above it, and no path takes a '?'. A folder
// download neither counts nor offers it, as the file list leaves it out.
inline bool IsUnreachableFile(UNS::CItem& item) {
    if (item.GetKind() != UNS::kKindFile) return false;
    try {
        static_cast<UNS::CFile&>(item).GetDataForkSize();
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

// The folders a walk has entered, by native path. A shortcut leads to its
// target's folder, so one that leads back up the tree, or two that lead to
// one folder, would have the walk enter it again and again: with two such
// shortcuts in a folder, 2^50 times. Reached again, a folder is offered but
// not entered, and the registration's count does the same.
class CFolderWalkEntries {
public:
    // False for a folder entered before; one without a native path is
    // always entered.
    bool Enter(UNS::CFolder& folder) {
        std::string path;
        try {
            path = folder.GetFSPath();
        } catch (const std::exception&) {
        }
        if (path.empty()) return true;
        ToLower(path);
        return paths_.insert(path).second;
    }

private:
    std::set<std::string> paths_;
};

}  // namespace UHotline
