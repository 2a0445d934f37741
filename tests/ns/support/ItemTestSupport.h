#pragma once

// Small helpers for tests that walk items: a root folder item over a
// fixture tree, lookups and listings by name, and an option set for one
// scope.

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/core/Options.h"
#include "kernel/object/Shared.h"
#include "kernel/xml/XMLSimple.h"
#include "ns/Item.h"
#include "ns/win32/NativeFolders.h"
#include "tests/ns/support/TestPermissions.h"

namespace quortest {

using ItemPtr = CSharedPtr<UNS::CItem>;
using FolderPtr = CSharedPtr<UNS::CFolder>;

inline FolderPtr FolderAt(const std::string& path, UNS::CPermissions* permissions) {
    return FolderPtr(UNS::Win32::GetFolderForPath(permissions, path));
}

inline ItemPtr Child(UNS::CFolder& folder, const std::string& name, bool check = true) {
    return ItemPtr(folder.GetSubItem(name, check));
}

// A child that the test knows to be a folder or a file.
inline FolderPtr ChildFolder(UNS::CFolder& folder, const std::string& name) {
    ItemPtr item = Child(folder, name);
    if (item->GetKind() != UNS::kKindFolder) throw std::runtime_error(name + " is no folder");
    return FolderPtr(static_cast<UNS::CFolder*>(item.Detach()));
}
inline CSharedPtr<UNS::CFile> ChildFile(UNS::CFolder& folder, const std::string& name) {
    ItemPtr item = Child(folder, name);
    if (item->GetKind() != UNS::kKindFile) throw std::runtime_error(name + " is no file");
    return CSharedPtr<UNS::CFile>(static_cast<UNS::CFile*>(item.Detach()));
}

// The names of a listing, sorted (the platform's order is its own).
inline std::vector<std::string> SortedNames(const std::vector<ItemPtr>& items) {
    std::vector<std::string> names;
    for (const ItemPtr& item : items) names.push_back(item->GetName());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets one server option for the object's life; the defaults come back after.
class ScopedOption {
public:
    ScopedOption(const std::string& name, const std::string& value) {
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-options", CXML::Attributes{{name, value}});
        UOptionsManager::Reload(configuration);
    }
    ~ScopedOption() { UOptionsManager::Reload({}); }
    ScopedOption(const ScopedOption&) = delete;
    ScopedOption& operator=(const ScopedOption&) = delete;
};

inline const char* const kCreateSideFilesOption = "create-apple-double-files-if-needed";

}  // namespace quortest
