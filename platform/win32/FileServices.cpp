#include "kernel/platform/FileServices.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "kernel/log/Check.h"
#include "kernel/platform/StringConversions.h"
#include "platform/win32/ComResult.h"

// Every check of these services names this unit as its place.

namespace UKernel {
namespace {

std::uint64_t Join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// Checks here are named after the class.
const char* const kPlace = "UKernelWin32";

// Silent, no questions (existing targets are replaced), recycle bin where
// there is one, missing target folders created, no error window: 0x654.
constexpr FILEOP_FLAGS kShellFlags =
    FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;

// The shell's own result codes, given where Windows' shell refuses an
// operation that Wine's shell carries out or reports as done.
constexpr DWORD kSameItem = 0x71;               // DE_SAMEFILE
constexpr DWORD kOtherFolder = 0x73;            // DE_DIFFDIR
constexpr DWORD kTargetInsideSource = 0x76;     // DE_DESTSUBTREE

const char* const kWildcardsInPath = "Cannot use FileOperation() on path with wildcard characters";
const char* const kWildcardsInTarget =
    "Cannot use FileOperation() on target path with wildcard characters";
const char* const kNotDone =
    "FileOperation(): the shell reported success, but the operation did not complete";

bool HasWildcards(const std::string& path) {
    return path.find_first_of("*?") != std::string::npos;
}

void CheckPath(const std::string& path, const char* wildcardMessage) {
    Check<std::runtime_error>(CheckLevel(HasWildcards(path)), QUOR_WHERE_AS(kPlace), wildcardMessage);
    // An empty path would name the current directory, the server's base.
    Check<std::runtime_error>(CheckLevel(path.empty()), QUOR_WHERE_AS(kPlace),
                              "Cannot use FileOperation() on an empty path");
}

[[noreturn]] void FailWithCode(const std::string& where, DWORD code) {
    Raise<std::runtime_error>(where, SystemErrorText(where, code));
}

void CheckDone(bool done) { Check<std::runtime_error>(CheckLevel(!done), QUOR_WHERE_AS(kPlace), kNotDone); }

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The absolute form the file system resolves the path to: "." and ".."
// steps, trailing dots and blanks and trailing separators gone. Used only
// to compare paths.
std::string ResolvedPath(const std::string& path) {
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()),
                                         buffer.data(), nullptr);
        if (n == 0) return path;
        if (n < buffer.size()) break;
        buffer.resize(n + 1);
    }
    std::string resolved = buffer.data();
    while (resolved.size() > 3 && resolved.back() == '\\') resolved.pop_back();
    return resolved;
}

bool SamePathText(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// True when path lies inside folder, at any depth.
bool IsInside(const std::string& path, const std::string& folder) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
    return path.size() > prefix.size() && SamePathText(path.substr(0, prefix.size()), prefix);
}

std::string FolderOf(const std::string& resolved) {
    const auto slash = resolved.find_last_of('\\');
    return slash == std::string::npos ? std::string() : resolved.substr(0, slash);
}

std::string NameOf(const std::string& resolved) {
    const auto slash = resolved.find_last_of('\\');
    return slash == std::string::npos ? resolved : resolved.substr(slash + 1);
}

// Whether two paths name the same file or folder (one item can have names
// that differ in case or use its short name).
bool SameItem(const std::string& a, const std::string& b) {
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE handle = CreateFileA(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(handle, &info) != 0;
        CloseHandle(handle);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    if (!identify(a, first) || !identify(b, second)) return SamePathText(a, b) && Exists(a);
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Wine's shell answers a missing source with codes of its own, and with
// success for some copies and moves: it is "file not found" here.
void CheckSourceExists(const std::string& source) {
    if (!Exists(source)) FailWithCode(QUOR_WHERE_AS(kPlace), ERROR_FILE_NOT_FOUND);
}

// A new case of the same name, or the long name for the short one. Windows'
// shell renames; Wine's refuses it as a collision, and Wine's MoveFile keeps
// the old case, so the item goes through a passing name.
void RenameOntoItself(const std::string& source, const std::string& target) {
    std::string passing;
    for (unsigned n = GetCurrentProcessId();; ++n) {
        passing = FolderOf(source) + "\\~rename" + std::to_string(n) + ".tmp";
        if (!Exists(passing)) break;
    }
    if (!MoveFileA(source.c_str(), passing.c_str())) FailWithCode(QUOR_WHERE_AS(kPlace), GetLastError());
    if (MoveFileA(passing.c_str(), target.c_str())) return;
    const DWORD error = GetLastError();
    MoveFileA(passing.c_str(), source.c_str());
    FailWithCode(QUOR_WHERE_AS(kPlace), error);
}

// Makes way for a copy, move or rename onto target: refused unless the
// caller asked to replace it.
void ClearTarget(const std::string& source, const std::string& target, bool replace) {
    if (!Exists(target)) return;
    if (!replace) FailWithCode(QUOR_WHERE_AS(kPlace), ERROR_ALREADY_EXISTS);
    // Deleting a folder that holds the source would take the source too.
    if (IsInside(source, target)) FailWithCode(QUOR_WHERE_AS(kPlace), kTargetInsideSource);
    DeletePath(target);
}

void TransferPath(unsigned operation, const std::string& from, const std::string& to,
                  bool replace) {
    CheckPath(from, kWildcardsInPath);
    CheckPath(to, kWildcardsInTarget);
    const std::string source = ResolvedPath(MakeAbsolutePath(from));
    const std::string destination = ResolvedPath(MakeAbsolutePath(to));
    const std::string target =
        IsFolder(destination) ? destination + "\\" + NameOf(source) : destination;
    CheckSourceExists(source);
    // Wine's shell reports these as done and leaves everything as it was.
    if (SameItem(source, target)) FailWithCode(QUOR_WHERE_AS(kPlace), kSameItem);
    if (IsInside(target, source)) FailWithCode(QUOR_WHERE_AS(kPlace), kTargetInsideSource);
    ClearTarget(source, target, replace);
    FileOperation(operation, from, to, false);
    // Wine's shell answers success for a move onto an existing folder and
    // leaves the source where it was.
    CheckDone(Exists(target) && (operation != FO_MOVE || !Exists(source)));
}

std::wstring Wide(const std::string& text) {
    std::string converted = text;
    ToWide(converted);
    return std::wstring(reinterpret_cast<const wchar_t*>(converted.data()));
}

// Wine cannot bind a link to a folder written with SetPath; a link written
// from the parsed item ID list follows on Windows and Wine alike. A target
// that does not parse (it does not exist yet) is set by path.
void SetLinkTarget(IShellLinkA& link, const std::string& target) {
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(SHParseDisplayName(Wide(target).c_str(), nullptr, &items, 0, nullptr)) &&
        items) {
        link.SetIDList(items);
        CoTaskMemFree(items);
    } else {
        link.SetPath(target.c_str());
    }
}

bool IsDeviceDigit(char c) {
    if (c >= '1' && c <= '9') return true;
    // Windows also counts the superscript digits one to three as COM and
    // LPT numbers.
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, 0, &c, 1, &wide, 1) != 1) return false;
    return wide == L'\u00b9' || wide == L'\u00b2' || wide == L'\u00b3';
}

// Windows maps these names to devices in every folder, with any extension
// and blanks before it, in any case.
bool IsReservedDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::string upper;
    for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
        upper == "CONIN$" || upper == "CONOUT$")
        return true;
    const bool port = upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0;
    return upper.size() == 4 && port && IsDeviceDigit(upper[3]);
}

class CFindHandle {
public:
    explicit CFindHandle(HANDLE handle) : handle_(handle) {}
    ~CFindHandle() { Close(); }
    CFindHandle(const CFindHandle&) = delete;
    CFindHandle& operator=(const CFindHandle&) = delete;
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

}  // namespace

std::string SanitizeFileName(const std::string& name) {
    std::string result;
    result.reserve(name.size());
    for (char c : name)
        if (PathGetCharTypeA(static_cast<unsigned char>(c)) & GCT_LFNCHAR) result += c;
    // Windows drops trailing dots and blanks ("desktop.ini." is stored as
    // "desktop.ini"): keep the name the file system will use. What is left
    // of ".", ".." or a name of blanks is then empty.
    while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
    if (IsReservedDeviceName(result)) result.clear();
    return result;
}

std::set<std::string> GetItemNamesFromCDirectory(const std::string& folderPath) {
    Check<std::runtime_error>(
        CheckLevel(HasWildcards(folderPath)), QUOR_WHERE_AS(kPlace),
        "Cannot use GetItemNamesFromCDirectory() on path with wildcard characters");
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE handle = FindFirstFileA((folderPath + "\\*").c_str(), &found);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES) return names;
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), std::to_string(error));
    }
    CFindHandle search(handle);
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.insert(name);
    } while (FindNextFileA(handle, &found));
    const DWORD error = GetLastError();
    search.Close();
    Check<std::runtime_error>(CheckLevel(error != ERROR_NO_MORE_FILES), QUOR_WHERE_AS(kPlace), "1");
    return names;
}

void FileOperation(unsigned operation, const char* fromList, const char* toList,
                   bool renameOnCollision) {
    SHFILEOPSTRUCTA request{};
    request.hwnd = GetDesktopWindow();
    request.wFunc = operation;
    request.pFrom = fromList;
    request.pTo = toList;
    // Wine ignores FOF_RENAMEONCOLLISION.
    request.fFlags = kShellFlags | (renameOnCollision ? FOF_RENAMEONCOLLISION : 0);
    DWORD result = static_cast<DWORD>(SHFileOperationA(&request));
    if (result == 0 && request.fAnyOperationsAborted) result = ERROR_CANCELLED;
    // The shell answers with its own code and leaves the last error unset.
    if (result != 0) FailWithCode(QUOR_WHERE_AS(kPlace), result);
}

void FileOperation(unsigned operation, const std::string& path, bool renameOnCollision) {
    CheckPath(path, kWildcardsInPath);
    std::string list = MakeAbsolutePath(path);
    list.push_back('\0');  // with c_str()'s own, the list's two zeros
    FileOperation(operation, list.c_str(), nullptr, renameOnCollision);
}

void FileOperation(unsigned operation, const std::string& from, const std::string& to,
                   bool renameOnCollision) {
    CheckPath(from, kWildcardsInPath);
    CheckPath(to, kWildcardsInTarget);
    std::string fromList = MakeAbsolutePath(from);
    fromList.push_back('\0');
    std::string toList = MakeAbsolutePath(to);
    toList.push_back('\0');
    FileOperation(operation, fromList.c_str(), toList.c_str(), renameOnCollision);
}

void DeletePath(const std::string& path) {
    FileOperation(FO_DELETE, path, true);
    CheckDone(!Exists(MakeAbsolutePath(path)));
}

void RenamePath(const std::string& from, const std::string& to, bool replace) {
    CheckPath(from, kWildcardsInPath);
    CheckPath(to, kWildcardsInTarget);
    const std::string source = ResolvedPath(MakeAbsolutePath(from));
    const std::string target = ResolvedPath(MakeAbsolutePath(to));
    // Windows' shell refuses to rename into another folder; Wine's moves
    // the item there.
    if (!SamePathText(FolderOf(source), FolderOf(target))) FailWithCode(QUOR_WHERE_AS(kPlace), kOtherFolder);
    CheckSourceExists(source);
    if (SameItem(source, target)) {
        if (source != target) RenameOntoItself(source, target);
        return;
    }
    ClearTarget(source, target, replace);
    FileOperation(FO_RENAME, from, to, false);
    CheckDone(Exists(target) && !Exists(source));
}

void CopyPath(const std::string& from, const std::string& to, bool replace) {
    TransferPath(FO_COPY, from, to, replace);
}

void MovePath(const std::string& from, const std::string& to, bool replace) {
    TransferPath(FO_MOVE, from, to, replace);
}

namespace {

[[noreturn]] void FailToReplace(DWORD code) { FailWithCode(QUOR_WHERE_AS(kPlace), code); }

// The file of the handle takes the name target, over a file of that name.
bool RenameOpenFile(HANDLE file, const std::string& target) {
    std::wstring name = Wide(target);
    const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0) return false;
    std::wstring full(length, L'\0');
    if (GetFullPathNameW(name.c_str(), length, &full[0], nullptr) + 1 != length) return false;
    full.resize(length - 1);
    // The system's own form of the path: the rename takes no other.
    name = L"\\??\\" + full;
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

bool WriteWhole(HANDLE file, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        if (!WriteFile(file, bytes.data() + at, chunk, &written, nullptr) || written == 0) return false;
        at += written;
    }
    return true;
}

}  // namespace

// An attribute query: under Wine a look at the file system by path, no
// handle opened or closed.
bool GetFileStamp(const std::string& path, CFileStamp& stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    stamp.written = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    stamp.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
}

std::uint64_t GetStampClock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Join(now.dwHighDateTime, now.dwLowDateTime);
}

bool IsStampSettled(const CFileStamp& stamp) {
    constexpr std::uint64_t kSettledAge = 2 * 10000000ull;  // 2 s
    return GetStampClock() - stamp.written > kSettledAge;
}

void ReplaceFileAtomically(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    FailToReplace(GetLastError());
}

CWriteOutcome WriteAndReplaceFile(const std::string& temporary, const std::string& target, const std::string& bytes) {
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return CWriteOutcome::kNotOpened;
    if (!WriteWhole(file, bytes)) {
        CloseHandle(file);
        return CWriteOutcome::kNotWritten;
    }
    const bool renamed = RenameOpenFile(file, target);
    CloseHandle(file);
    // A path the handle's rename takes in no form (a share's, say) is moved
    // by name, with the move's own failure.
    if (!renamed) ReplaceFileAtomically(temporary, target);
    return CWriteOutcome::kReplaced;
}

void CreateShellLink(const std::string& target, const std::string& linkPath, bool replace) {
    // The target's parse takes them for wildcards and links whatever they
    // match: an item's path holds '?' for a character the code page lacks.
    if (HasWildcards(target))
        CheckComResult(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), QUOR_WHERE_AS(kPlace),
                       "Can't create shell link");
    CoInitialize(nullptr);
    CComReference<IShellLinkA> link;
    CheckComResult(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkA, link.Out()),
                   QUOR_WHERE_AS(kPlace), "Can't create shell link");
    SetLinkTarget(*link.Get(), target);
    CComReference<IPersistFile> file;
    CheckComResult(link->QueryInterface(IID_IPersistFile, file.Out()), QUOR_WHERE_AS(kPlace),
                   "Can't get persist file of link");
    if (!replace && Exists(linkPath))
        CheckComResult(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), QUOR_WHERE_AS(kPlace),
                       "Can't save link");
    CheckComResult(file->Save(Wide(linkPath).c_str(), TRUE), QUOR_WHERE_AS(kPlace),
                   "Can't save link");
}

std::string MakeAbsolutePath(const std::string& path) {
    if (path.size() >= 259) return path;
    if (!PathIsRelativeA(path.c_str())) return path;
    std::vector<char> current(MAX_PATH);
    for (;;) {
        const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(current.size()), current.data());
        if (n == 0) FailWithCode(QUOR_WHERE_AS(kPlace), GetLastError());
        if (n < current.size()) break;
        current.resize(n);  // n counts the terminating zero here
    }
    char combined[MAX_PATH] = {};
    Check<std::runtime_error>(
        CheckLevel(PathCombineA(combined, current.data(), path.c_str()) == nullptr), QUOR_WHERE_AS(kPlace),
        "Couldn't use PathCombine(), giving up");
    return combined;
}

bool IsAbsolutePath(const std::string& path) { return !PathIsRelativeA(path.c_str()); }

void MakeDirectory(const std::string& path, int /*mode*/) {
    if (CreateDirectoryA(path.c_str(), nullptr)) return;
    const DWORD error = GetLastError();
    Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace),
                              "Couldn't create directory: " + path + ": " + std::to_string(error));
}

void ConvertPath(std::string& /*path*/) {}

}  // namespace UKernel
