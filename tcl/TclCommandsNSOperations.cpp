// Changes to the tree on a user's behalf: delete, rename, move, copy, link
// and new folders. Every path goes through the user's resolution and every
// new name through the namespace's name rules, so nothing reaches past the
// user's root.

#include <exception>
#include <stdexcept>
#include <string>

#include "commands/FileCommandWords.h"
#include "kernel/log/Check.h"
#include "kernel/platform/FileServices.h"
#include "ns/EntryName.h"
#include "tcl/TclCommandsNSBlocks.h"
#include "tcl/TclGroupCommand.h"

namespace UTclCommandsNS {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

constexpr char kUsageItem[] = "slotid item";
constexpr char kUsageRename[] = "slotid item newname";
constexpr char kUsageDestination[] = "slotid item dest";
constexpr char kUsageFolderName[] = "slotid item foldername";

CSharedPtr<UNS::CItem> ItemOf(const StringVector& words) { return ResolveForUser(IDOf(words[0]), words[1]); }

// The root is no entry of a folder the user sees: deleting, renaming,
// moving, copying or linking it would change what lies outside the root.
CSharedPtr<UNS::CItem> EntryOf(const StringVector& words) {
    CSharedPtr<UNS::CItem> item = ItemOf(words);
    if (NSCommands::IsFileRoot(IDOf(words[0]), *item))
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "The root folder can't be changed");
    return item;
}

void Delete(UTcl::CInterp&, const StringVector& words) { EntryOf(words)->Delete(); }

// The namespace refuses a new name that is no plain entry of the item's
// folder or that would make the item a link.
void Rename(UTcl::CInterp&, const StringVector& words) { EntryOf(words)->Rename(words[2]); }

using CPlacing = void (UNS::CItem::*)(UNS::CFolder* destination);

// The item is resolved first, so its error is the one a script hears when
// both paths fail.
template <CPlacing Place>
void PlaceInto(UTcl::CInterp&, const StringVector& words) {
    const CSharedPtr<UNS::CItem> item = EntryOf(words);
    const CSharedPtr<UNS::CItem> destination = ResolveForUser(IDOf(words[0]), words[2]);
    UNS::CFolder* const folder = NSCommands::AsFolder(*destination);
    if (folder == nullptr) Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Destination must be a folder");
    ((*item).*Place)(folder);
}

bool HoldsFolder(UNS::CFolder& folder, const std::string& name) {
    try {
        const CSharedPtr<UNS::CItem> entry(folder.GetSubItem(name, false));
        return NSCommands::AsFolder(*entry) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

// The namespace reports nothing of its own: a folder that is not there
// afterwards could not be made, one that was there already is no failure.
void CreateFolder(UTcl::CInterp&, const StringVector& words) {
    const CSharedPtr<UNS::CItem> item = ItemOf(words);
    UNS::CFolder* const folder = NSCommands::AsFolder(*item);
    if (folder == nullptr) Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Item must be a folder");
    const std::string& requested = words[2];
    const std::string name = UKernel::SanitizeFileName(requested);
    const bool allowed = UNS::IsPlainEntryName(name) && !UNS::IsShellLinkName(name);
    if (allowed) folder->MakeFolder(name);
    if (!allowed || !HoldsFolder(*folder, name))
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Couldn't create folder: " + requested);
}

using CmdDelete = CmdOf<2, kUsageItem, &Delete>;
using CmdRename = CmdOf<3, kUsageRename, &Rename>;
using CmdMove = CmdOf<3, kUsageDestination, &PlaceInto<&UNS::CItem::Move>>;
using CmdCopy = CmdOf<3, kUsageDestination, &PlaceInto<&UNS::CItem::Copy>>;
using CmdLink = CmdOf<3, kUsageDestination, &PlaceInto<&UNS::CItem::Link>>;
using CmdCreateFolder = CmdOf<3, kUsageFolderName, &CreateFolder>;

}  // namespace

void RegisterOperationCommands(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdDelete>(interp, "::vek::ns::rm");
    UTcl::CreateCommand<CmdRename>(interp, "::vek::ns::rename");
    UTcl::CreateCommand<CmdMove>(interp, "::vek::ns::mv");
    UTcl::CreateCommand<CmdCopy>(interp, "::vek::ns::cp");
    UTcl::CreateCommand<CmdLink>(interp, "::vek::ns::ln");
    UTcl::CreateCommand<CmdCreateFolder>(interp, "::vek::ns::mkdir");
}

}  // namespace UTclCommandsNS
