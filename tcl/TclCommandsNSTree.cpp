// getroot, ls and getinfo: where a user's tree lies, what a folder holds
// and all the namespace knows of one item, as that user sees them.

#include <exception>
#include <stdexcept>
#include <string>

#include "commands/FileCommandWords.h"
#include "kernel/log/Check.h"
#include "kernel/text/StringUtils.h"
#include "ns/FileRoot.h"
#include "tcl/TclCommandsNSBlocks.h"
#include "tcl/TclGroupCommand.h"

namespace UTclCommandsNS {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

constexpr char kUsageSlotID[] = "slotid";
constexpr char kUsageList[] = "slotid ?path?";
constexpr char kUsageItem[] = "slotid item";

void GetFileRoot(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UNS::GetFileRoot(IDOf(words[0])));
}

// The children's names in the folder's own order; the error names the path
// as the script wrote it.
void ListFolder(UTcl::CInterp& interp, const StringVector& words) {
    const std::string path = UTclGroup::WordOr(words, 1);
    const CSharedPtr<UNS::CItem> item = ResolveForUser(IDOf(words[0]), path);
    UNS::CFolder* const folder = NSCommands::AsFolder(*item);
    if (folder == nullptr) Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Not a folder: " + path);
    StringVector names;
    for (const CSharedPtr<UNS::CItem>& child : folder->GetSubItems()) names.push_back(child->GetName());
    interp.SetResult(names);
}

void AppendTime(StringVector& info, UNS::ItemTime time) {
    info.push_back(ToString(time));
    info.push_back(NSCommands::TimeText(time));
}

// Comments that can't be read are none.
std::string CommentsOrNone(UNS::CItem& item) {
    try {
        return item.GetComments();
    } catch (const std::exception&) {
        return {};
    }
}

// A file's three sizes, a folder's count of every entry (the hidden ones
// included), nothing for another kind.
void AppendContent(StringVector& info, UNS::CItem& item) {
    if (UNS::CFile* const file = NSCommands::AsFile(item)) {
        info.push_back(ToString(file->GetSize()));
        info.push_back(ToString(file->GetDataForkSize()));
        info.push_back(ToString(file->GetResourceForkSize()));
    } else if (UNS::CFolder* const folder = NSCommands::AsFolder(item)) {
        info.push_back(ToString(folder->CountSubItems()));
    }
}

// Every element keeps its bytes: a folder's creator is four zero bytes here.
void GetInfo(UTcl::CInterp& interp, const StringVector& words) {
    const CSharedPtr<UNS::CItem> item = ResolveForUser(IDOf(words[0]), words[1]);
    StringVector info{item->GetName(),
                      item->GetParentPath(),
                      item->GetKindName(),
                      FourCharCodeToString(item->GetType()),
                      FourCharCodeToString(item->GetCreator()),
                      item->GetMimeType()};
    AppendTime(info, item->GetAccessTime());
    AppendTime(info, item->GetModificationTime());
    AppendTime(info, item->GetCreationTime());
    info.push_back(CommentsOrNone(*item));
    AppendContent(info, *item);
    interp.SetResult(info);
}

using CmdGetFileRoot = CmdOf<1, kUsageSlotID, &GetFileRoot>;
using CmdLS = CmdOf<1, kUsageList, &ListFolder>;
using CmdGetInfo = CmdOf<2, kUsageItem, &GetInfo>;

}  // namespace

void RegisterTreeCommands(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdGetFileRoot>(interp, "::vek::ns::getroot");
    UTcl::CreateCommand<CmdLS>(interp, "::vek::ns::ls");
}

void RegisterInfoCommand(UTcl::CInterp& interp) { UTcl::CreateCommand<CmdGetInfo>(interp, "::vek::ns::getinfo"); }

}  // namespace UTclCommandsNS
