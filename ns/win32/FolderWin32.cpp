// The folder item over a shell folder: lookup, listing, creation of entries
// and the side folder with its side files. Names from clients are checked
// before the shell parses them, because the shell's parse turns ".", "..",
// wildcards and trailing dots into other items; every child found must then
// lie directly inside this folder. A name the parse may not see can still
// match a listed entry byte for byte: a listing shows a character the code
// page lacks as '?'.

#include "ns/win32/FolderWin32.h"

#include "platform/win32/ComResult.h"

#include <shlobj.h>
#include <shlwapi.h>
// The item's own CreateFile, not the Windows macro.
#undef CreateFile

#include <map>
#include <stdexcept>
#include <vector>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/platform/StringConversions.h"
#include "ns/EntryName.h"
#include "ns/OpenMode.h"
#include "ns/appledouble/AppleDoubleReader.h"
#include "ns/win32/FolderPathsWin32.h"
#include "ns/win32/NamespaceServicesWin32.h"
#include "ns/win32/NativeFolders.h"
#include "ns/win32/PIDL.h"
#include "platform/win32/ReaderWriterLock.h"

namespace UNS {
namespace Win32 {
namespace {

const char* const kPlace = "UNSWin32";
const char* const kSideFolder = ".AppleDouble";
const char* const kNoSuchItem = "No subitems with that name found";
const char* const kTooDeep = "CFolderWin32::GetSubItem() returned a folder too deep";

constexpr SHCONTF kEnumFlags =
    SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN | SHCONTF_INIT_ON_FIRST_NEXT;
constexpr ULONG kEnumBatch = 40;
constexpr SHGDNF kInFolderParsingName = SHGDN_INFOLDER | SHGDN_FORPARSING;

// A bare drive such as D: names the drive's root only with "\" after it.
std::string WithDriveRoot(const std::string& name) {
    if (name.size() == 2 && name[1] == ':') return name + UKernel::kPathSeparator;
    return name;
}

bool ReachesElsewhere(const std::string& name) {
    return name.find_first_of("\\/") != std::string::npos ||
           (name.size() >= 2 && name[1] == ':');
}

// The shell's parse takes these for wildcards and answers with whatever
// they match; no path of the file system holds them. An item's path holds
// '?' where its name has a character the code page lacks.
bool HoldsWildcards(const std::string& path) {
    return path.find_first_of("*?<>\"") != std::string::npos;
}

// The folder itself, its parent, and names that a path can't carry: the
// file functions drop trailing dots and blanks, so that an item listed as
// "x." would act on the entry "x".
bool NoPathCarries(const std::string& name) {
    return name.empty() || name.back() == '.' || name.back() == ' ';
}

// The path with its short names made long; as it was when that fails.
std::string LongPathOf(const std::string& path) {
    std::string result = path;
    std::vector<char> longer(result.size() + MAX_PATH);
    const DWORD longLength =
        GetLongPathNameA(result.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (longLength > 0 && longLength < longer.size()) result.assign(longer.data(), longLength);
    return result;
}

// The path as the file system names it: full, long, without a trailing "\".
std::string CanonicalPath(const std::string& path) {
    std::vector<char> full(MAX_PATH);
    DWORD length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                    nullptr);
    if (length >= full.size()) {
        full.resize(length + 1);
        length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                  nullptr);
    }
    std::string result = length > 0 && length < full.size() ? std::string(full.data(), length)
                                                              : path;
    // Only a short name ("PROGRA~1") has a long one to look up, and every
    // short name the system makes holds a '~'. The lookup reads each folder
    // on the way: under Wine an open, a listing and a close each, all in
    // line behind one lock of the process with every other open and close.
    if (result.find('~') != std::string::npos) result = LongPathOf(result);
    while (!result.empty() && result.back() == '\\') result.pop_back();
    return result;
}

bool SamePathText(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// Frees the id lists of the shell allocator.
void FreeIdLists(std::vector<_ITEMIDLIST*>& lists) {
    if (lists.empty()) return;
    CComReference<IMalloc> allocator;
    CheckComResult(SHGetMalloc(reinterpret_cast<IMalloc**>(allocator.Out())),
                   QUOR_WHERE_AS(kPlace), "SHGetMalloc() failed");
    for (_ITEMIDLIST* list : lists) allocator->Free(list);
    lists.clear();
}

// The shell's id of the entry named so in folder, when it knows one.
bool ParseChild(IShellFolder& folder, const std::string& name, UOle::CTaskMemHolder& parsed) {
    std::string wide = name;
    ToWide(wide);
    const HRESULT result =
        folder.ParseDisplayName(nullptr, nullptr, reinterpret_cast<LPWSTR>(&wide[0]), nullptr,
                                reinterpret_cast<PIDLIST_RELATIVE*>(parsed.Out()), nullptr);
    return SUCCEEDED(result) && parsed.Get() != nullptr;
}

// True only when the file system plainly says the entry is not there (and
// its folder is). Any other answer (a long path, a virtual folder) leaves the
// decision to the shell's parse and listing.
bool PlainlyAbsent(const std::string& folderPath, const std::string& name) {
    if (GetFileAttributesA(JoinNativePath(folderPath, name).c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    const DWORD folder = GetFileAttributesA(folderPath.c_str());
    return folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The option, or off when it cannot be asked (a failing query hook).
bool MayCreateSideFiles() {
    try {
        return CreateAppleDoubleFilesIfNeeded();
    } catch (...) {
        return false;
    }
}

// The id lists of the folder paths parsed from the desktop, by path: every
// request parses its user's root again, and under Wine the parse reads
// every folder on the way (an open, a listing and a close each, in line
// behind one lock of the process with every other open and close). A list
// is used again only while its path still names a folder, and a bind that
// fails parses afresh; a path that no longer does is parsed, and fails, as
// before.
struct CParsedFolders {
    static constexpr std::size_t kMostKept = 64;
    CReaderWriterLock lock;
    std::map<std::string, std::vector<unsigned char>> lists;
};

CParsedFolders& ParsedFolders() {
    static CProcessLifetime<CParsedFolders> parsed;
    return *parsed;
}

bool IsFolderPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool BindParsedBefore(IShellFolder& desktop, const std::string& path, CComReference<IShellFolder>& folder) {
    std::vector<unsigned char> list;
    {
        CParsedFolders& parsed = ParsedFolders();
        const CReaderWriterLock::CShared reading(parsed.lock);
        const auto found = parsed.lists.find(path);
        if (found == parsed.lists.end()) return false;
        list = found->second;
    }
    if (!IsFolderPath(path)) return false;
    return SUCCEEDED(desktop.BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(list.data()), nullptr,
                                          IID_IShellFolder, folder.Out())) &&
           folder.Get() != nullptr;
}

void RememberParse(const std::string& path, const _ITEMIDLIST* list) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(list);
    std::vector<unsigned char> copy(bytes, bytes + UPIDL::GetSize(list));
    CParsedFolders& parsed = ParsedFolders();
    const CReaderWriterLock::CExclusive writing(parsed.lock);
    if (parsed.lists.size() >= CParsedFolders::kMostKept) parsed.lists.clear();
    parsed.lists[path] = std::move(copy);
}

}  // namespace

std::string JoinNativePath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') return folder + name;
    return folder + UKernel::kPathSeparator + name;
}

std::string ParsingNameOrEmpty(IShellFolder* folder, const _ITEMIDLIST* entry) {
    try {
        return GetDisplayName(folder, entry, SHGDN_FORPARSING);
    } catch (...) {
        return {};
    }
}

bool LiesDirectlyInside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    const std::string canonical = CanonicalPath(path);
    const std::string::size_type last = canonical.rfind('\\');
    if (last == std::string::npos) return false;
    return SamePathText(canonical.substr(0, last), CanonicalPath(folder));
}

CFolder* GetFolderForPath(CPermissions* permissions, const std::string& path) {
    CComReference<IShellFolder> desktop;
    CheckComResult(SHGetDesktopFolder(reinterpret_cast<IShellFolder**>(desktop.Out())),
                   QUOR_WHERE_AS(kPlace), "Couldn't get desktop folder");
    if (HoldsWildcards(path))
        CheckComResult(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), QUOR_WHERE_AS(kPlace),
                       "Couldn't parse root: " + path);
    CComReference<IShellFolder> folder;
    if (!BindParsedBefore(*desktop.Get(), path, folder)) {
        std::string wide = WithDriveRoot(path);
        ToWide(wide);
        UOle::CTaskMemHolder items;
        ULONG attributes = SFGAO_FOLDER;
        CheckComResult(desktop->ParseDisplayName(nullptr, nullptr, reinterpret_cast<LPWSTR>(&wide[0]),
                                                 nullptr,
                                                 reinterpret_cast<PIDLIST_RELATIVE*>(items.Out()),
                                                 &attributes),
                       QUOR_WHERE_AS(kPlace), "Couldn't parse root: " + path);
        CheckComResult(desktop->BindToObject(items.As<ITEMIDLIST>(), nullptr, IID_IShellFolder,
                                             folder.Out()),
                       QUOR_WHERE_AS(kPlace), "Couldn't bind to folder");
        // A relative path names another folder once the current one changes.
        if (UKernel::IsAbsolutePath(path)) RememberParse(path, items.As<_ITEMIDLIST>());
    }
    return new CFolderWin32(permissions, UKernel::kPathSeparator, "", folder.Get(), path, path);
}

CAppleDoubleReader* GetAppleDoubleReader(CPermissions* permissions, const std::string& path,
                                         bool writable) {
    const std::string::size_type last = path.rfind('\\');
    if (last == std::string::npos)
        Raise<std::length_error>(QUOR_WHERE_AS(kPlace), "No folder in path " + path);
    // A plain file has no side file: reading its metadata must not cost
    // binding its folder from the desktop each time.
    const std::string folderPath = path.substr(0, last);
    if (!writable && (PlainlyAbsent(folderPath, kSideFolder) ||
                      PlainlyAbsent(JoinNativePath(folderPath, kSideFolder),
                                    path.substr(last + 1))))
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), kNoSuchItem);
    CSharedPtr<CFolder> folder(GetFolderForPath(permissions, folderPath));
    return folder->GetAppleDoubleReader(path.substr(last + 1), writable);
}

CFolderWin32::CFolderWin32(CPermissions* permissions, const std::string& parentPath,
                           const std::string& name, IShellFolder* shellFolder,
                           const std::string& fsPath, const std::string& entryPath)
    : CFolder(permissions, parentPath, name),
      shellFolder_(shellFolder),
      fsPath_(fsPath),
      entryPath_(entryPath) {
    shellFolder_->AddRef();
}

CFolderWin32::~CFolderWin32() {
    shellFolder_->Release();
    try {
        FreeChildren();
    } catch (...) {
        // Without the allocator the ids can only be left behind.
    }
}

std::string CFolderWin32::GetFSPath() { return fsPath_; }

ItemTime CFolderWin32::GetAccessTime() { return GetFileAccessTime(entryPath_); }
ItemTime CFolderWin32::GetCreationTime() { return GetFileCreationTime(entryPath_); }
ItemTime CFolderWin32::GetModificationTime() { return GetFileModificationTime(entryPath_); }

void CFolderWin32::SetAccessTime(ItemTime time) { SetFileAccessTime(entryPath_, time); }
void CFolderWin32::SetCreationTime(ItemTime time) { SetFileCreationTime(entryPath_, time); }
void CFolderWin32::SetModificationTime(ItemTime time) {
    SetFileModificationTime(entryPath_, time);
}

std::string CFolderWin32::GetComments() {
    try {
        CSharedPtr<CAppleDoubleReader> reader(GetAppleDoubleReader(kSelfSideFile, false));
        return reader->GetEntry(CAppleDoubleReader::kComment);
    } catch (...) {
        return {};
    }
}

void CFolderWin32::SetComments(const std::string& comments) {
    try {
        CSharedPtr<CAppleDoubleReader> reader(GetAppleDoubleReader(kSelfSideFile, true));
        reader->SetEntry(CAppleDoubleReader::kComment, comments);
    } catch (...) {
        // Comments are kept where they can be; the caller is not told.
    }
}

void CFolderWin32::Delete() { UKernel::DeletePath(entryPath_); }

void CFolderWin32::Rename(const std::string& newName) {
    RenameItem(entryPath_, newName);
}

void CFolderWin32::Move(CFolder* destination) { MoveOrCopyFolder(entryPath_, destination, 1); }

void CFolderWin32::Copy(CFolder* destination) { MoveOrCopyFolder(entryPath_, destination, 2); }

void CFolderWin32::Link(CFolder* destination) {
    UKernel::CreateShellLink(entryPath_,
                             JoinNativePath(destination->GetFSPath(), GetName() + ".lnk"));
}

void CFolderWin32::CreateFolder(const std::string& name) {
    const std::string safe = UKernel::SanitizeFileName(name);
    if (safe.empty() || IsShellLinkName(safe)) return;
    CreateDirectoryA(JoinNativePath(fsPath_, safe).c_str(), nullptr);
}

void CFolderWin32::MakeFolder(const std::string& name) { CreateFolder(name); }

void CFolderWin32::CreateFile(const std::string& name) {
    const std::string safe = UKernel::SanitizeFileName(name);
    if (safe.empty() || IsShellLinkName(safe)) return;
    const HANDLE file = CreateFileA(JoinNativePath(fsPath_, safe).c_str(), GENERIC_READ, 0,
                                    nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void CFolderWin32::GetEnum() {
    if (enumerated_) return;
    enumerated_ = true;
    CComReference<IEnumIDList> enumerator;
    const HRESULT started = shellFolder_->EnumObjects(
        nullptr, kEnumFlags, reinterpret_cast<IEnumIDList**>(enumerator.Out()));
    CheckComResult(started, QUOR_WHERE_AS(kPlace), "GetEnum() failed");
    if (enumerator.Get() == nullptr) return;  // S_FALSE: nothing to enumerate
    for (;;) {
        PITEMID_CHILD batch[kEnumBatch] = {};
        ULONG fetched = 0;
        const HRESULT result = enumerator->Next(kEnumBatch, batch, &fetched);
        if (FAILED(result)) {
            FreeChildren();
            CheckComResult(result, QUOR_WHERE_AS(kPlace), "Couldn't enumerate folder content");
        }
        for (ULONG i = 0; i < fetched && i < kEnumBatch; ++i)
            entries_.push_back(reinterpret_cast<_ITEMIDLIST*>(batch[i]));
        // Wine answers S_OK for a last short batch; the end is its S_FALSE.
        if (result != S_OK || fetched == 0) break;
    }
}

void CFolderWin32::FreeChildren() { FreeIdLists(entries_); }

std::uint32_t CFolderWin32::CountSubItems() {
    GetEnum();
    return static_cast<std::uint32_t>(entries_.size());
}

CItem* CFolderWin32::GetSubItem(const std::string& name, bool check) {
    if (ReachesElsewhere(name)) Raise<std::out_of_range>(QUOR_WHERE_AS(kPlace), kTooDeep);
    if (NoPathCarries(name)) Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), kNoSuchItem);
    if (IsPlainEntryName(name)) {
        // A missing name is settled by the file system first: under Wine the
        // parse of a missing name and the first listing with its compare of
        // every name cost milliseconds. A listing already taken may hold an
        // entry gone since; its lookup keeps failing as that entry does.
        const bool absent = PlainlyAbsent(fsPath_, name);
        if (absent && !enumerated_) Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), kNoSuchItem);
        if (!absent)
            if (CItem* const parsed = ParsedSubItem(name, check)) return parsed;
    }
    return ListedSubItem(name, check);
}

CItem* CFolderWin32::ParsedSubItem(const std::string& name, bool check) {
    UOle::CTaskMemHolder parsed;
    if (!ParseChild(*shellFolder_, name, parsed)) return nullptr;
    _ITEMIDLIST* const list = parsed.As<_ITEMIDLIST>();
    if (UPIDL::GetNextItem(list) != nullptr)
        Raise<std::out_of_range>(QUOR_WHERE_AS(kPlace), kTooDeep);
    if (!LiesDirectlyInside(ParsingNameOrEmpty(shellFolder_, list), fsPath_))
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), kNoSuchItem);
    return MakeChild(list, check);
}

CItem* CFolderWin32::ListedSubItem(const std::string& name, bool check) {
    GetEnum();
    for (_ITEMIDLIST* entry : entries_) {
        if (GetDisplayName(shellFolder_, entry, kInFolderParsingName) == name)
            return MakeChild(entry, check);
    }
    Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), kNoSuchItem);
}

std::vector<CSharedPtr<CItem>> CFolderWin32::GetSubItems() {
    GetEnum();
    std::vector<CSharedPtr<CItem>> children;
    for (_ITEMIDLIST* entry : entries_) {
        try {
            children.emplace_back(MakeChild(entry, true));
        } catch (const std::exception& error) {
            ULog::LogMessage(ULog::kLevelDebug,
                             std::string("Exception caught while adding child: ") + error.what());
        } catch (...) {
        }
    }
    return children;
}

CFolder* CFolderWin32::GetAppleDoubleFolder(bool create) {
    if (create && MayCreateSideFiles()) {
        const std::string path = JoinNativePath(fsPath_, kSideFolder);
        CreateDirectoryA(path.c_str(), nullptr);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    CSharedPtr<CItem> item(GetSubItem(kSideFolder, false));
    if (item->GetKind() != kKindFolder)
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), ".AppleDouble is not a folder, giving up");
    return static_cast<CFolder*>(item.Detach());
}

CAppleDoubleReader* CFolderWin32::GetAppleDoubleReader(const std::string& name, bool writable) {
    CSharedPtr<CFolder> sideFolder(GetAppleDoubleFolder(writable));
    if (writable && MayCreateSideFiles()) sideFolder->CreateFile(name);
    CSharedPtr<CItem> item(sideFolder->GetSubItem(name, false));
    if (item->GetKind() != kKindFile)
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "AppleDouble file is not a file");
    const std::uint8_t mode = kOpenIn | kOpenBinary | (writable ? kOpenOut : 0);
    CSharedPtr<CStream> stream(static_cast<CFile*>(item.Get())->OpenDataFork(mode));
    return new CAppleDoubleReader(stream.Get(), !writable);
}

void* CFolderWin32::GetShellFolder() { return shellFolder_; }

}  // namespace Win32
}  // namespace UNS
