#pragma once

// Native paths as the folder items form and compare them: a folder path and
// an entry name joined with one separator, whether a path lies directly
// inside a folder (the guard that keeps every lookup inside its folder),
// and an entry's path as the shell gives it.

#include <string>

struct IShellFolder;
struct _ITEMIDLIST;

namespace UNS {
namespace Win32 {

// folder, "\" and name; a folder that ends in "\" (a drive root such as
// D:\) gets no second one.
std::string JoinNativePath(const std::string& folder, const std::string& name);

// True when path's directory is folder, both taken as full long paths and
// compared without regard to case. False for an empty folder or path.
bool LiesDirectlyInside(const std::string& path, const std::string& folder);

// The entry's full parsing name (its native path), or "" when the shell
// can't give it.
std::string ParsingNameOrEmpty(IShellFolder* folder, const _ITEMIDLIST* entry);

}  // namespace Win32
}  // namespace UNS
