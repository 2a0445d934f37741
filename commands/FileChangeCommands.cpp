/*
 * Changes the shared file tree on a user's behalf. Each command takes the users lock first and
 * keeps it until it returns, so a privilege once tested stays valid while the tree is changed.
 * Typed paths become items, new names pass one common filter, and the namespace does the actual
 * work; move, copy and link run through a single routine that is given the namespace method as a
 * pointer. Refusals are written and returned as kRefused, while failures to resolve a path or to
 * change an item are thrown to the caller.
 */
#include "commands/FileChangeCommands.h"

#include <exception>
#include <string>

#include "commands/FileCommandWords.h"
#include "kernel/core/DangerousPath.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/platform/StringConversions.h"
#include "kernel/stream/Stream.h"
#include "ns/EntryName.h"
#include "ns/FileRoot.h"
#include "ns/OpenMode.h"
#include "services/Account.h"
#include "services/CreditsManager.h"
#include "services/Userlist.h"

namespace NSCommands {

namespace {

using Cmd::CCommand;

// Put writes under this suffix until the data is complete, so "notes.txt" starts as
// "notes.txt.ilc". A leftover of that name makes a later put of "notes.txt" refuse.
const char* const kPartialSuffix = ".ilc";

// The typed name as the file system will store it; empty when the
// namespace's rules refuse what is left: "..", a drive or a path, a hidden,
// link or folder-settings name.
std::string NewEntryName(const std::string& typed) {
    // Both tests below must see the sanitized name, not the typed one, because the sanitized
    // string is what the callers hand to the namespace.
    const std::string name = UKernel::SanitizeFileName(typed);
    if (!UNS::IsPlainEntryName(name) || UKernel::IsPathDangerous(name)) return std::string();
    return name;
}

bool RefusedName(const std::string& name, const std::string& typed, CCommand::Output& output) {
    // An empty name is NewEntryName's sign of refusal. The message shows the typed word, since the
    // refused name itself is gone.
    if (!name.empty()) return false;
    output.WriteLine("Name not allowed: " + typed);
    return true;
}

// The root is no entry of a folder the user sees: renaming, moving or
// commenting it would change the folder that holds it, outside the root.
bool RefusedRoot(std::uint32_t user, UNS::CItem& item, const std::string& done, CCommand::Output& output) {
    if (!IsFileRoot(user, item)) return false;
    output.WriteLine("The root folder can't be " + done);
    return true;
}

// Resolves word 0 and tests the privilege of the action for its kind.
CSharedPtr<UNS::CItem> PermittedItem(std::uint32_t user, CCommand::Input& input, const std::string& action,
                                     CCommand::Output& output) {
    // The caller must already have checked that word 0 exists. The item is resolved before the
    // privilege test because its kind picks the privilege: "delete" becomes "delete-folders" for a
    // folder and "delete-files" for anything else. A null result means that the refusal has been
    // written, so callers just return.
    CSharedPtr<UNS::CItem> item = ResolveItem(user, input.GetArguments()[0]);
    if (!Permitted(user, PrivilegeForKind(*item, action).c_str(), output)) return CSharedPtr<UNS::CItem>();
    return item;
}

using CPlacing = void (UNS::CItem::*)(UNS::CFolder* destination);

// "mv", "cp" and "ln": the item, its privilege (an action by kind, or one
// fixed privilege), then the destination folder.
std::int32_t PlaceInto(std::uint32_t user, CCommand::Input& input, CCommand::Output& output, const char* usage,
                       const std::string& privilegeOrAction, bool byKind, const char* done, CPlacing place) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!HasWords(input, 2, usage, output)) return kRefused;
    const CSharedPtr<UNS::CItem> item = ResolveItem(user, input.GetArguments()[0]);
    // With byKind, "move" on a folder asks for "move-folders"; without it the string is already
    // the whole privilege.
    const std::string privilege = byKind ? PrivilegeForKind(*item, privilegeOrAction) : privilegeOrAction;
    if (!Permitted(user, privilege.c_str(), output)) return kRefused;
    // The word in done only completes this refusal, as in "can't be moved"; a success writes
    // nothing.
    if (RefusedRoot(user, *item, done, output)) return kRefused;
    const CSharedPtr<UNS::CItem> destination = ResolveItem(user, input.GetArguments()[1]);
    // The pointer leads into the object that destination holds, so destination has to stay in
    // scope until the call below is over.
    UNS::CFolder* const folder = AsFolder(*destination);
    if (folder == nullptr) {
        output.WriteLine("Destination is not a folder");
        return kRefused;
    }
    ((*item).*place)(folder);
    return kDone;
}

// The entry of that name the user may see, or null.
CSharedPtr<UNS::CItem> FindSubItem(UNS::CFolder& folder, const std::string& name) {
    // A lookup that throws a standard exception is taken as absence, which lets put test for a
    // name without ending the command.
    try {
        return CSharedPtr<UNS::CItem>(folder.GetSubItem(name, true));
    } catch (const std::exception&) {
        return CSharedPtr<UNS::CItem>();
    }
}

// The data and the platform's line end in one write; the count written is
// credited as an upload. The stream is closed on return.
void WriteLineCredited(std::uint32_t user, UNS::CFile& file, const std::string& data) {
    const CSharedPtr<UNS::CStream> stream(file.OpenDataFork(UNS::kOpenOut | UNS::kOpenApp));
    const std::string line = data + UKernel::kLineEnd;
    // The line end is counted too: for "hello" the write asks for 5 bytes plus the line end. The
    // same variable goes through Write and is credited afterwards.
    std::uint64_t count = line.size();
    stream->Write(count, line.data());
    UCreditsManager::Credit(user, static_cast<std::int64_t>(count));
}

}  // namespace

std::int32_t CmdDelete::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!HasWords(input, 1, "Usage: /rm <item>", output)) return kRefused;
    const CSharedPtr<UNS::CItem> item = PermittedItem(userSlotID, input, "delete", output);
    // The null test must stand first, since the root test dereferences the item.
    if (!item || RefusedRoot(userSlotID, *item, "deleted", output)) return kRefused;
    item->Delete();
    return kDone;
}

std::int32_t CmdRename::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!HasWords(input, 2, "Usage: /rename <item> <new-name>", output)) return kRefused;
    const CSharedPtr<UNS::CItem> item = PermittedItem(userSlotID, input, "rename", output);
    if (!item || RefusedRoot(userSlotID, *item, "renamed", output)) return kRefused;
    const std::string& typed = input.GetArguments()[1];
    const std::string name = NewEntryName(typed);
    // The name is judged after the item's privilege and the root, so a user who may not rename the
    // item never gets an answer about the name.
    if (RefusedName(name, typed, output)) return kRefused;
    item->Rename(name);
    return kDone;
}

std::int32_t CmdMove::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return PlaceInto(userSlotID, input, output, "Usage: /mv <item> <destination folder>", "move", true, "moved",
                     &UNS::CItem::Move);
}

std::int32_t CmdCopy::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return PlaceInto(userSlotID, input, output, "Usage: /cp <item> <destination folder>", "copy", true, "copied",
                     &UNS::CItem::Copy);
}

std::int32_t CmdLink::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    // One fixed privilege covers links to files and folders alike, so the kind is left out of it.
    return PlaceInto(userSlotID, input, output, "Usage: /ln <item> <destination folder>", UPrivilege::kMakeAliases,
                     false, "linked", &UNS::CItem::Link);
}

std::int32_t CmdCreateFolder::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!HasWords(input, 2, "Usage: /mkdir <folder> <subfolder-name>", output)) return kRefused;
    const CSharedPtr<UNS::CItem> item = ResolveItem(userSlotID, input.GetArguments()[0]);
    if (!Permitted(userSlotID, UPrivilege::kCreateFolders, output)) return kRefused;
    // The privilege to create folders doesn't depend on the item's kind, so the kind is only
    // looked at here, where a folder is needed to hold the new one.
    UNS::CFolder* const folder = AsFolder(*item);
    if (folder == nullptr) {
        output.WriteLine("Item is not a folder");
        return kRefused;
    }
    const std::string& typed = input.GetArguments()[1];
    const std::string name = NewEntryName(typed);
    if (RefusedName(name, typed, output)) return kRefused;
    folder->MakeFolder(name);
    return kDone;
}

std::int32_t CmdComment::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!HasWords(input, 1, "Usage: /comment <item> <comment>", output)) return kRefused;
    // One word means show: the path is resolved with the user's permissions and no comment
    // privilege is asked for. Two or more words mean set, which needs the privilege for the item's
    // kind.
    if (input.GetArguments().size() == 1) {
        const CSharedPtr<UNS::CItem> item = ResolveItem(userSlotID, input.GetArguments()[0]);
        output.WriteLine("Comments:");
        output.WriteLine(item->GetComments());
        return kDone;
    }
    const CSharedPtr<UNS::CItem> item = PermittedItem(userSlotID, input, "comment", output);
    if (!item) return kRefused;
    // Only word 1 is stored; later words are ignored.
    item->SetComments(input.GetArguments()[1]);
    return kDone;
}

std::int32_t CmdPut::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!HasWords(input, 3, "Usage: /put <folder> <file name> <data>", output)) return kRefused;
    if (!Permitted(userSlotID, UPrivilege::kUploadFiles, output)) return kRefused;
    const StringVector& words = input.GetArguments();
    const CSharedPtr<UNS::CItem> item = ResolveItem(userSlotID, words[0]);
    UNS::CFolder* const folder = AsFolder(*item);
    if (folder == nullptr) {
        output.WriteLine("Item is not a folder");
        return kRefused;
    }
    // Either condition is enough, so the wider privilege matters only for a folder that doesn't
    // take uploads. It is asked for directly, not through Permitted, so that the one refusal line
    // is the command's own.
    if (!folder->CanUploadInto() && !UUserlist::HasPrivilege(userSlotID, UPrivilege::kUploadAnywhere)) {
        output.WriteLine("You don't have permissions to upload herein");
        return kRefused;
    }
    const std::string finalName = NewEntryName(words[1]);
    if (RefusedName(finalName, words[1], output)) return kRefused;
    const std::string partialName = finalName + kPartialSuffix;
    // The partial name is looked up first, so when both names exist the user hears of the
    // unfinished upload. Both lookups come before CreateFile, so an entry they find is never
    // written to.
    if (FindSubItem(*folder, partialName)) {
        output.WriteLine("Item already exists but is partially uploaded and /put can't resume uploads");
        return kRefused;
    }
    if (FindSubItem(*folder, finalName)) {
        output.WriteLine("Item already fully exists");
        return kRefused;
    }
    folder->CreateFile(partialName);
    // The new file is fetched again by name to get an item to write to and rename. This lookup is
    // not wrapped like the two above: here a missing entry is a failure and is thrown.
    const CSharedPtr<UNS::CItem> partial(folder->GetSubItem(partialName, true));
    UNS::CFile* const file = AsFile(*partial);
    if (file == nullptr) {
        output.WriteLine("Not a file");
        return kRefused;
    }
    // The data goes in before the rename, so the final name appears only on a file whose write has
    // returned and been credited. The helper closes its stream on return, which means the rename
    // meets no stream of this command still open. If the write throws, the file stays under its
    // partial name.
    WriteLineCredited(userSlotID, *file, words[2]);
    partial->Rename(finalName);
    return kDone;
}

}  // namespace NSCommands
