#pragma once

// The file-system services of the Windows items: item times on the local
// clock, and delete, rename, move and copy of a file with its side file
// (data first; every failure of the side-file step is dropped). Folders and
// unavailable items go without a side-file step. No state, no permissions.

#include <cstdint>
#include <string>

#include "ns/Item.h"

struct IShellFolder;
struct _ITEMIDLIST;

namespace UNS {
namespace Win32 {

// WIN32_FILE_ATTRIBUTE_DATA without the Windows headers; file times are
// 100-nanosecond counts since 1601-01-01 UTC.
struct FileAttributeData {
    std::uint32_t attributes = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t writeTime = 0;
    std::uint64_t size = 0;
};

FileAttributeData GetFileAttributeData(const std::string& path);

// An empty path answers 0 without touching anything.
ItemTime GetFileAccessTime(const std::string& path);
ItemTime GetFileCreationTime(const std::string& path);
ItemTime GetFileModificationTime(const std::string& path);
// Set the one time and leave the other two; folders too.
void SetFileAccessTime(const std::string& path, ItemTime time);
void SetFileCreationTime(const std::string& path, ItemTime time);
void SetFileModificationTime(const std::string& path, ItemTime time);
// A null time is left as it is. Throws "Couldn't open file for setting time".
void SetFileTimes(const std::string& path, const std::uint64_t* creation,
                  const std::uint64_t* access, const std::uint64_t* write);

// Local file times and item times; whole seconds, parts cut off.
ItemTime FileTimeToSeconds(std::uint64_t localFileTime);
std::uint64_t SecondsToFileTime(ItemTime time);
// Item time to a file time in UTC.
std::uint64_t LocalSecondsToFileTime(ItemTime time);

// directory + "\.AppleDouble\" + name of a native file path.
std::string SideFilePath(const std::string& path);

void DeleteFileAndSideFile(const std::string& path);
// Paths without "\" are refused with std::length_error before anything changes.
void RenameFileAndSideFile(const std::string& path, const std::string& newName);
void RenameItem(const std::string& path, const std::string& newName);
// mode 1 moves, any other value copies; never replaces an existing entry.
void MoveOrCopyFile(const std::string& path, CFolder* destination, int mode);
void MoveOrCopyFolder(const std::string& path, CFolder* destination, int mode);

// The child's display name (SHGDN_* flags). Throws "Can't get name of
// subitem" with the COM suffix.
std::string GetDisplayName(IShellFolder* folder, const _ITEMIDLIST* item, std::uint32_t flags);

}  // namespace Win32
}  // namespace UNS
