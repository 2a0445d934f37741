#pragma once

// Folder items and side-file readers from native paths, for callers that
// know nothing of the shell.

#include <string>

namespace UNS {

class CAppleDoubleReader;
class CFolder;
class CPermissions;

namespace Win32 {

// The root folder item of a walk: parent path "\", empty name; the path as
// given (a bare drive such as D: stays D:) is its file-system and entry
// path. One reference for the caller.
CFolder* GetFolderForPath(CPermissions* permissions, const std::string& path);

// The reader of the side file of the file at path, through a folder item
// made for the file's directory for this one call. A path without "\" is
// refused with std::length_error. One reference for the caller.
CAppleDoubleReader* GetAppleDoubleReader(CPermissions* permissions, const std::string& path,
                                         bool writable);

}  // namespace Win32
}  // namespace UNS
