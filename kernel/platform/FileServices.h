#pragma once

#include <cstdint>
#include <set>
#include <string>

// The platform's file-system services. Paths are 8-bit strings in the local
// code page, in the native form (backslash separators). Every failure is a
// std::runtime_error raised through Check. No state, no locks: any thread
// may call them.
namespace UKernel {

// The name made safe for use as one path component: characters that are
// not valid in a long file name are dropped, trailing dots and blanks are
// cut off (the file system would drop them), and a name that would not
// stay one entry of its folder (empty, only dots and blanks, a reserved
// device name such as CON or com1.txt) becomes the empty string, which
// callers refuse. Every other byte is kept as it was.
std::string SanitizeFileName(const std::string& name);

// Names of the folder's entries, files and folders, hidden ones included,
// without "." and "..", in unsigned byte order.
std::set<std::string> GetItemNamesFromCDirectory(const std::string& folderPath);

// The shell's file operation (FO_* code) on zero-ended lists of one path
// each, silent and without questions. Use the operations below instead.
void FileOperation(unsigned operation, const char* fromList, const char* toList,
                   bool renameOnCollision);
void FileOperation(unsigned operation, const std::string& path, bool renameOnCollision);
void FileOperation(unsigned operation, const std::string& from, const std::string& to,
                   bool renameOnCollision);

// A file or a whole folder tree (to the recycle bin where there is one).
void DeletePath(const std::string& path);
// Renames the item within its folder. An existing item under the new name
// is an error unless replace is set; it is then deleted first.
void RenamePath(const std::string& from, const std::string& to, bool replace = false);
// Copies or moves a file or folder tree: into to under its own name when to
// is an existing folder, otherwise to the path to itself. An existing
// target is an error unless replace is set; it is then deleted first (a
// folder is replaced, not merged).
void CopyPath(const std::string& from, const std::string& to, bool replace = false);
void MovePath(const std::string& from, const std::string& to, bool replace = false);
// Moves the file from onto to in one step of the file system: to holds its
// old contents or from's, never nothing. For files rewritten through a
// temporary file beside them.
void ReplaceFileAtomically(const std::string& from, const std::string& to);
// Writes bytes to the file temporary, made anew, then moves it onto target
// as ReplaceFileAtomically does, through the handle that wrote it: one open
// of the file, not two, each a call to the wineserver under Wine. A
// temporary that can't be opened or written is told by the result, and
// nothing else is done; a move that fails raises as ReplaceFileAtomically
// does and leaves the temporary behind. Relative names are resolved
// against the current directory.
enum class CWriteOutcome { kReplaced, kNotOpened, kNotWritten };
CWriteOutcome WriteAndReplaceFile(const std::string& temporary, const std::string& target, const std::string& bytes);

// Writes a shell link (".lnk") at linkPath pointing to target. An existing
// file at linkPath is an error unless replace is set.
void CreateShellLink(const std::string& target, const std::string& linkPath,
                     bool replace = false);

// What tells one version of a file from the next without opening it: the
// time of its last write (100 ns since 1601) and its size.
struct CFileStamp {
    std::uint64_t written = 0;
    std::uint64_t size = 0;
    bool operator==(const CFileStamp& other) const { return written == other.written && size == other.size; }
};
// False when the file's attributes can't be asked or it is a folder.
bool GetFileStamp(const std::string& path, CFileStamp& stamp);
// The time now in the stamps' units.
std::uint64_t GetStampClock();
// True when the file was last written long enough ago that a write now
// would change its stamp: a file's time moves in steps of milliseconds, so
// one written again just after its read may keep the stamp it was read at.
bool IsStampSettled(const CFileStamp& stamp);

// A relative path combined with the current directory, "." and ".." steps
// resolved; absolute paths and paths of 259 characters or more unchanged.
std::string MakeAbsolutePath(const std::string& path);
bool IsAbsolutePath(const std::string& path);
// One folder; the parent must exist. mode (POSIX permissions) is not used
// on Windows.
void MakeDirectory(const std::string& path, int mode);
// A configured path in the native form; configured paths are written in
// the Windows form, so nothing changes here.
void ConvertPath(std::string& path);

}  // namespace UKernel
