// The child factory of the folder item: one entry id becomes a folder, a
// file (".zip" archives included, whatever the shell calls them) or, for a
// shell link, the target's item under the link's name, followed one level
// and never to another link. A link that can't be followed is an
// unavailable item. Wine answers success for a target that is gone, so the
// target's existence is tested here.

#include "ns/win32/FolderWin32.h"

#include "platform/win32/ComResult.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "kernel/platform/StringConversions.h"
#include "ns/Permissions.h"
#include "ns/win32/FileWin32.h"
#include "ns/win32/FolderPathsWin32.h"
#include "ns/win32/NamespaceServicesWin32.h"
#include "ns/win32/PIDL.h"
#include "ns/win32/UnavailableWin32.h"

namespace UNS {
namespace Win32 {
namespace {

const char* const kPlace = "UNSWin32";

constexpr SFGAOF kAskedAttributes = SFGAO_FOLDER | SFGAO_LINK | SFGAO_VALIDATE;
constexpr SHGDNF kInFolderParsingName = SHGDN_INFOLDER | SHGDN_FORPARSING;
const DWORD kResolveQuietly = SLR_NO_UI | SLR_UPDATE;

bool IsZipArchiveName(const std::string& name) {
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot);
    ToLower(extension);
    return extension == ".zip";
}

SFGAOF AttributesOf(IShellFolder* folder, const _ITEMIDLIST* entry, const std::string& what) {
    SFGAOF attributes = kAskedAttributes;
    PCUITEMID_CHILD entries[] = {reinterpret_cast<PCUITEMID_CHILD>(entry)};
    CheckComResult(folder->GetAttributesOf(1, entries, &attributes), QUOR_WHERE_AS(kPlace), what);
    return attributes;
}

// Whether the entry's full path in UTF-16 names something on disk.
bool ExistsByWidePath(IShellFolder* folder, const _ITEMIDLIST* entry) {
    STRRET name;
    if (FAILED(folder->GetDisplayNameOf(entry, SHGDN_FORPARSING, &name))) return false;
    UOle::CTaskMemHolder path;
    if (FAILED(StrRetToStrW(&name, entry, reinterpret_cast<wchar_t**>(path.Out())))) return false;
    return GetFileAttributesW(path.As<wchar_t>()) != INVALID_FILE_ATTRIBUTES;
}

// Wine validates entries and link targets without looking at the file
// system: an entry deleted since the listing, or a link's deleted target,
// would still be served. A name the code page lacks a character of comes
// back as an 8-bit path with '?' in it, which no file function takes; its
// UTF-16 path is asked then.
void CheckExists(IShellFolder* folder, const _ITEMIDLIST* target, const std::string& what) {
    const std::string path = ParsingNameOrEmpty(folder, target);
    if (!path.empty()) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
        if (GetLastError() == ERROR_INVALID_NAME && ExistsByWidePath(folder, target)) return;
    }
    CheckComResult(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), QUOR_WHERE_AS(kPlace), what);
}

// The target's absolute list, owned by the caller.
void GetTargetList(IShellLinkA& link, UOle::CTaskMemHolder& list) {
    const HRESULT result = link.GetIDList(reinterpret_cast<PIDLIST_ABSOLUTE*>(list.Out()));
    // S_FALSE: the link holds no list.
    CheckComResult(FAILED(result) ? result : list.Get() == nullptr ? E_FAIL : S_OK,
                   QUOR_WHERE_AS(kPlace), "Couldn't get resolved link path");
}

// The link's target path parsed afresh from the desktop: how Wine reaches
// a folder target whose stored list does not bind.
void ParseTargetPath(IShellLinkA& link, IShellFolder& desktop, UOle::CTaskMemHolder& list) {
    char path[MAX_PATH] = {};
    const HRESULT got = link.GetPath(path, MAX_PATH, nullptr, 0);
    CheckComResult(got == S_OK ? S_OK : E_FAIL, QUOR_WHERE_AS(kPlace),
                   "Couldn't get resolved link path");
    std::string wide = path;
    ToWide(wide);
    CheckComResult(desktop.ParseDisplayName(nullptr, nullptr, reinterpret_cast<LPWSTR>(&wide[0]),
                                            nullptr,
                                            reinterpret_cast<PIDLIST_RELATIVE*>(list.Out()),
                                            nullptr),
                   QUOR_WHERE_AS(kPlace), "Couldn't get resolved link path");
}

// The target of a link whose parent folder does not bind, taken as a
// folder from the desktop.
CItem* FolderFromDesktop(CFolderWin32& folder, IShellLinkA& link, IShellFolder* desktop,
                         const std::string& name, bool check) {
    UOle::CTaskMemHolder whole;
    GetTargetList(link, whole);
    CheckExists(desktop, whole.As<_ITEMIDLIST>(), "Couldn't get attributes of link's item: " + name);
    return folder.MakeFolderChild(desktop, whole.As<_ITEMIDLIST>(), name, check);
}

// A folder target from its parent, or (Wine) by its path parsed afresh.
CItem* FollowFolderTarget(CFolderWin32& folder, IShellLinkA& link, IShellFolder* holder,
                          IShellFolder* desktop, const _ITEMIDLIST* last,
                          const std::string& name, bool check) {
    try {
        return folder.MakeFolderChild(holder, last, name, check);
    } catch (const access_denied&) {
        throw;
    } catch (const std::runtime_error&) {
        UOle::CTaskMemHolder parsed;
        ParseTargetPath(link, *desktop, parsed);
        return folder.MakeFolderChild(desktop, parsed.As<_ITEMIDLIST>(), name, check);
    }
}

// The target's item under the link's name, one level deep; throws whenever
// the target can't be reached or must not be followed.
CItem* FollowLink(CFolderWin32& folder, IShellLinkA& link, const std::string& name, bool check) {
    if (FAILED(link.Resolve(nullptr, kResolveQuietly))) throw std::runtime_error("unresolved");
    UOle::CTaskMemHolder target;
    GetTargetList(link, target);
    _ITEMIDLIST* last = nullptr;
    const bool split = UPIDL::SplitLast(target.As<_ITEMIDLIST>(), &last);
    const UOle::CTaskMemHolder lastId(last);
    if (!split || last == nullptr) throw std::runtime_error("empty link target");

    CComReference<IShellFolder> desktop;
    CheckComResult(SHGetDesktopFolder(reinterpret_cast<IShellFolder**>(desktop.Out())),
                   QUOR_WHERE_AS(kPlace), "Couldn't get desktop folder");
    CComReference<IShellFolder> parent;
    IShellFolder* holder = desktop.Get();
    if (target.As<ITEMIDLIST>()->mkid.cb != 0) {
        try {
            CheckComResult(desktop->BindToObject(target.As<ITEMIDLIST>(), nullptr,
                                                 IID_IShellFolder, parent.Out()),
                           QUOR_WHERE_AS(kPlace), "Couldn't bind to link parent of: " + name);
        } catch (const std::runtime_error&) {
            return FolderFromDesktop(folder, link, desktop.Get(), name, check);
        }
        holder = parent.Get();
    }

    const std::string failure = "Couldn't get attributes of link's item: " + name;
    const SFGAOF attributes = AttributesOf(holder, last, failure);
    CheckExists(holder, last, failure);
    if ((attributes & SFGAO_LINK) != 0)
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace),
                                  "Can't follow recursive link for security reasons");
    if ((attributes & SFGAO_FOLDER) == 0) return folder.MakeFileChild(holder, last, name, check);
    return FollowFolderTarget(folder, link, holder, desktop.Get(), last, name, check);
}

}  // namespace

CItem* CFolderWin32::MakeChild(const _ITEMIDLIST* entry, bool check) {
    const std::string name = GetDisplayName(shellFolder_, entry, kInFolderParsingName);
    const std::string failure = "Couldn't get attributes of item: " + name;
    const SFGAOF attributes = AttributesOf(shellFolder_, entry, failure);
    CheckExists(shellFolder_, entry, failure);
    if ((attributes & SFGAO_LINK) == 0) {
        if ((attributes & SFGAO_FOLDER) != 0 && !IsZipArchiveName(name))
            return MakeFolderChild(shellFolder_, entry, name, check);
        return MakeFileChild(shellFolder_, entry, name, check);
    }

    CComReference<IShellLinkA> link;
    PCUITEMID_CHILD entries[] = {reinterpret_cast<PCUITEMID_CHILD>(entry)};
    CheckComResult(shellFolder_->GetUIObjectOf(nullptr, 1, entries, IID_IShellLinkA, nullptr,
                                               link.Out()),
                   QUOR_WHERE_AS(kPlace), "Coulnd't bind to link: " + name);
    try {
        return FollowLink(*this, *link.Get(), name, check);
    } catch (...) {
        // Every way the target can't be reached ends in an unavailable item.
    }
    if (check) GetPermissions()->CheckItem(GetName(), name);
    const std::string linkPath = ParsingNameOrEmpty(shellFolder_, entry);
    return new CUnavailableWin32(GetPermissions(), GetFullPath(), name, linkPath, linkPath);
}

CFolderWin32* CFolderWin32::MakeFolderChild(IShellFolder* holder, const _ITEMIDLIST* entry,
                                            const std::string& name, bool check) {
    if (check) GetPermissions()->CheckFolder(GetName(), name);
    const std::string fsPath = ParsingNameOrEmpty(holder, entry);
    CComReference<IShellFolder> folder;
    CheckComResult(holder->BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(entry), nullptr,
                                        IID_IShellFolder, folder.Out()),
                   QUOR_WHERE_AS(kPlace), "Coulnd't bind to subfolder");
    return new CFolderWin32(GetPermissions(), GetFullPath(), name, folder.Get(), fsPath,
                            JoinNativePath(fsPath_, name));
}

CFile* CFolderWin32::MakeFileChild(IShellFolder* holder, const _ITEMIDLIST* entry,
                                   const std::string& name, bool check) {
    if (check) GetPermissions()->CheckFile(GetName(), name);
    const std::string fsPath = ParsingNameOrEmpty(holder, entry);
    return new CFileWin32(GetPermissions(), holder, GetFullPath(), name, entry, fsPath,
                          JoinNativePath(fsPath_, name));
}

}  // namespace Win32
}  // namespace UNS
