/*
 * Converts between Windows file times and item times on the local clock, reads and sets a path's
 * times, and deletes, renames, moves and copies files together with the side file in the
 * .AppleDouble folder beside them. Reading goes from the attribute data through the local clock to
 * whole seconds since 1970; setting takes the same way back and ends in SetFileTimes. Delete, move
 * and copy act on the data first, rename on the side file first. A failed side-file step is
 * dropped, while an exception from the data step passes through to the caller. Nothing is kept
 * between calls.
 */
#include "ns/win32/NamespaceServicesWin32.h"

#include "platform/win32/ComResult.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <limits>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "ns/EntryName.h"
#include "ns/win32/PIDL.h"

namespace UNS {
namespace Win32 {
namespace {

// Checks here are named after the services' namespace.
const char* const kPlace = "UNSWin32";

// The file time of 1970-01-01 00:00:00 and the file-time units in a second.
constexpr std::uint64_t kEpochFileTime = 116444736000000000ULL;
constexpr std::int64_t kUnitsPerSecond = 10000000;
// Item times that give a file time in [0, 2^63), the range Windows takes.
constexpr ItemTime kEarliestTime = -static_cast<ItemTime>(kEpochFileTime / kUnitsPerSecond);
// Item times thus run from -11644473600, which is file time 0, to 910692730085. The division cuts
// off the last part second, so the largest result still stays below 2^63.
constexpr ItemTime kLatestTime = static_cast<ItemTime>(
    (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - kEpochFileTime) /
    kUnitsPerSecond);

const char* const kSideFolderStep = "\\.AppleDouble\\";

constexpr int kMove = 1;

// Read at once: anything logged on the way must not change the code.
[[noreturn]] void RaiseLastError(const std::string& where) {
    const DWORD error = GetLastError();
    Raise<std::runtime_error>(where, SystemErrorText(where, error));
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t FromFileTime(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(std::uint64_t time) {
    FILETIME converted;
    converted.dwLowDateTime = static_cast<DWORD>(time);
    converted.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return converted;
}

// Windows applies the offset in force now, not the one at the given date. A time set and read back
// therefore agrees only while that offset stays the same.
std::uint64_t ToLocalFileTime(std::uint64_t utc) {
    const FILETIME given = ToFileTime(utc);
    FILETIME local;
    if (!FileTimeToLocalFileTime(&given, &local)) RaiseLastError(QUOR_WHERE_AS(kPlace));
    return FromFileTime(local);
}

ItemTime LocalSeconds(std::uint64_t utc) { return FileTimeToSeconds(ToLocalFileTime(utc)); }

// Closes a handle that is neither 0 nor the invalid value.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE handle) : handle_(handle) {}
    ~CFileHandle() {
        if (IsOpen()) CloseHandle(handle_);
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    bool IsOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// A native path's directory and name, split at its last separator.
struct PathParts {
    // Without the closing separator: "D:\x\y.txt" gives "D:\x" and "y.txt", and a file at the root
    // of a drive gives just "D:". Whoever joins the parts again has to put the separator back.
    std::string directory;
    std::string name;
};

PathParts SplitPath(const std::string& path) {
    const std::size_t separator = path.rfind(UKernel::kPathSeparator);
    if (separator == std::string::npos)
        Raise<std::length_error>(QUOR_WHERE_AS(kPlace), "Native path without a folder: " + path);
    return {path.substr(0, separator), path.substr(separator + 1)};
}

std::string SideFileOf(const PathParts& parts) {
    return parts.directory + kSideFolderStep + parts.name;
}

std::string SiblingPath(const PathParts& parts, const std::string& name) {
    return parts.directory + UKernel::kPathSeparator + name;
}

// The destination is the path of the receiving folder, not of the new entry, so the same call
// serves data and side file alike.
void MoveOrCopyPath(const std::string& path, const std::string& destination, int mode) {
    if (mode == kMove)
        UKernel::MovePath(path, destination);
    else
        UKernel::CopyPath(path, destination);
}

// The side file goes where the file went; nothing at all without one.
void MoveOrCopySideFile(const std::string& path, CFolder* destination, int mode) {
    // Looked up before the destination is asked for its side-file folder, so that a file without a
    // side file asks nothing of the destination.
    const std::string sideFile = SideFilePath(path);
    if (!PathFileExistsA(sideFile.c_str())) return;
    const CSharedPtr<CFolder> sideFolder(destination->GetAppleDoubleFolder(true));
    MoveOrCopyPath(sideFile, sideFolder->GetFSPath(), mode);
}

// Side-file steps never fail the operation their data step began.
template <class Step>
void DroppingFailures(Step&& step) {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

FileAttributeData GetFileAttributeData(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        RaiseLastError(QUOR_WHERE_AS(kPlace));
    FileAttributeData result;
    result.attributes = data.dwFileAttributes;
    result.creationTime = FromFileTime(data.ftCreationTime);
    result.accessTime = FromFileTime(data.ftLastAccessTime);
    result.writeTime = FromFileTime(data.ftLastWriteTime);
    result.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return result;
}

ItemTime GetFileAccessTime(const std::string& path) {
    if (path.empty()) return 0;
    return LocalSeconds(GetFileAttributeData(path).accessTime);
}

ItemTime GetFileCreationTime(const std::string& path) {
    if (path.empty()) return 0;
    return LocalSeconds(GetFileAttributeData(path).creationTime);
}

ItemTime GetFileModificationTime(const std::string& path) {
    if (path.empty()) return 0;
    return LocalSeconds(GetFileAttributeData(path).writeTime);
}

// The conversion comes before the file is opened, so a time out of range throws with the file
// untouched.
void SetFileAccessTime(const std::string& path, ItemTime time) {
    const std::uint64_t access = LocalSecondsToFileTime(time);
    SetFileTimes(path, nullptr, &access, nullptr);
}

void SetFileCreationTime(const std::string& path, ItemTime time) {
    const std::uint64_t creation = LocalSecondsToFileTime(time);
    SetFileTimes(path, &creation, nullptr, nullptr);
}

void SetFileModificationTime(const std::string& path, ItemTime time) {
    const std::uint64_t write = LocalSecondsToFileTime(time);
    SetFileTimes(path, nullptr, nullptr, &write);
}

void SetFileTimes(const std::string& path, const std::uint64_t* creation,
                  const std::uint64_t* access, const std::uint64_t* write) {
    // Backup semantics open folders too.
    const CFileHandle file(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
    // Later steps rely on an open handle. The holder closes it on every way out, including the
    // throw further down.
    Check<std::runtime_error>(CheckLevel(!file.IsOpen()), QUOR_WHERE_AS(kPlace),
                              "Couldn't open file for setting time");
    // The 0 for an absent time is only a filler: SetFileTime gets a null pointer in its place and
    // leaves that time alone.
    const FILETIME creationTime = ToFileTime(creation ? *creation : 0);
    const FILETIME accessTime = ToFileTime(access ? *access : 0);
    const FILETIME writeTime = ToFileTime(write ? *write : 0);
    if (!SetFileTime(file.Get(), creation ? &creationTime : nullptr,
                     access ? &accessTime : nullptr, write ? &writeTime : nullptr))
        RaiseLastError(QUOR_WHERE_AS(kPlace));
}

// The unsigned difference may wrap, and the cast turns it negative again. Division cuts towards
// zero: 1.5 seconds before 1970 is -15000000 units and gives -1, not -2.
ItemTime FileTimeToSeconds(std::uint64_t localFileTime) {
    // Signed, so times before 1970 come out negative.
    return static_cast<ItemTime>(localFileTime - kEpochFileTime) / kUnitsPerSecond;
}

std::uint64_t SecondsToFileTime(ItemTime time) {
    // Beyond these a file time would wrap round to some other moment.
    Check<std::runtime_error>(CheckLevel(time < kEarliestTime || time > kLatestTime),
                              QUOR_WHERE_AS(kPlace), "Item time outside the file time range");
    // A negative product wraps as unsigned and the sum wraps back: -1 becomes -10000000 units and
    // ends as 116444735990000000, one second before the epoch.
    return static_cast<std::uint64_t>(time * kUnitsPerSecond) + kEpochFileTime;
}

// The way back from LocalSeconds: seconds become a local file time, range check included, and only
// then UTC.
std::uint64_t LocalSecondsToFileTime(ItemTime time) {
    const FILETIME local = ToFileTime(SecondsToFileTime(time));
    FILETIME utc;
    if (!LocalFileTimeToFileTime(&local, &utc)) RaiseLastError(QUOR_WHERE_AS(kPlace));
    return FromFileTime(utc);
}

std::string SideFilePath(const std::string& path) { return SideFileOf(SplitPath(path)); }

void DeleteFileAndSideFile(const std::string& path) {
    UKernel::DeletePath(path);
    // The side path is built inside the step, so a length_error from SplitPath is dropped like any
    // other failure here.
    DroppingFailures([&] { UKernel::DeletePath(SideFilePath(path)); });
}

void RenameFileAndSideFile(const std::string& path, const std::string& newName) {
    const PathParts parts = SplitPath(path);
    // Both the split and the name check come before the first rename, so a refused name leaves
    // data and side file as they were.
    CheckNewEntryName(parts.name, newName);
    // The side file goes first: a file listed under its new name has its
    // Mac codes already (a finished upload is renamed from its partial
    // name, and a client may list it at once). It goes back when the data
    // can't follow.
    const std::string side = SideFileOf(parts);
    const std::string newSide = parts.directory + kSideFolderStep + newName;
    // Set only once the side rename has returned. It stays false when there was no side file or it
    // couldn't move, and then the handler below has nothing to put back.
    bool sideMoved = false;
    DroppingFailures([&] {
        UKernel::RenamePath(side, newSide);
        sideMoved = true;
    });
    try {
        UKernel::RenamePath(path, SiblingPath(parts, newName));
    } catch (...) {
        // The way back drops its own failures, so the rethrow below still carries the error of the
        // data rename.
        if (sideMoved) DroppingFailures([&] { UKernel::RenamePath(newSide, side); });
        throw;
    }
}

void RenameItem(const std::string& path, const std::string& newName) {
    const PathParts parts = SplitPath(path);
    CheckNewEntryName(parts.name, newName);
    UKernel::RenamePath(path, SiblingPath(parts, newName));
}

void MoveOrCopyFile(const std::string& path, CFolder* destination, int mode) {
    MoveOrCopyPath(path, destination->GetFSPath(), mode);
    // After a move the path no longer names the file, but the side step needs only its text to
    // find the side file.
    DroppingFailures([&] { MoveOrCopySideFile(path, destination, mode); });
}

void MoveOrCopyFolder(const std::string& path, CFolder* destination, int mode) {
    MoveOrCopyPath(path, destination->GetFSPath(), mode);
}

std::string GetDisplayName(IShellFolder* folder, const _ITEMIDLIST* item, std::uint32_t flags) {
    STRRET name;
    CheckComResult(folder->GetDisplayNameOf(item, flags, &name), QUOR_WHERE_AS(kPlace),
                   "Can't get name of subitem");
    // StrRetToStrA allocates the text from the task allocator. The holder frees it on return,
    // after the characters have been copied into the result.
    UOle::CTaskMemHolder text;
    CheckComResult(StrRetToStrA(&name, item, reinterpret_cast<char**>(text.Out())),
                   QUOR_WHERE_AS(kPlace), "Can't get name of subitem");
    return text.As<char>();
}

}  // namespace Win32
}  // namespace UNS
