/*
 * Lists a folder, shows a small file's data and describes an item, each from a path resolved as
 * the user's own. Listing and describing take no lock and ask for no privilege beyond what
 * resolving applies. Showing a file holds the users lock to the end, because it tests privileges
 * and moves credits. Its bytes are charged before they are read and the unread part is given back
 * afterwards, so a new way out after the charge needs its refund too.
 */
#include "commands/FileCommands.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "commands/FileCommandWords.h"
#include "kernel/log/Check.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/stream/Stream.h"
#include "kernel/text/StringUtils.h"
#include "ns/OpenMode.h"
#include "ns/Permissions.h"
#include "services/Account.h"
#include "services/CreditsManager.h"
#include "services/Userlist.h"

namespace NSCommands {

namespace {

// The limit is inclusive: a data fork of 16384 bytes is shown, one of 16385 is answered with
// kTooBig.
constexpr std::uint64_t kCatLimit = 16384;
constexpr std::uint64_t kCatReadSize = 1024;
constexpr std::int32_t kTooBig = -2;
// The escape is the single byte 0xA7, and the space ends it. Both marks are two bytes long, so the
// names after them start at the same offset.
const char* const kFolderMark = "\xA7 ";
const char* const kOtherMark = "  ";

// At most size bytes of the data fork, so that no byte leaves uncharged; a
// failure while reading ends the reading early.
std::string ReadDataFork(UNS::CFile& file, std::uint64_t size) {
    // Opened outside the try on purpose: a failed open is thrown and leads to a full refund in
    // ShowCharged, while a failed read keeps the bytes gathered so far.
    const CSharedPtr<UNS::CStream> stream(file.OpenDataFork(UNS::kOpenIn));
    std::string data;
    char buffer[kCatReadSize];
    try {
        while (data.size() < size) {
            // For a size of 2500 the requests are 1024, 1024 and 452. Shrinking the last one keeps
            // a file that has grown since it was measured from giving more than was charged.
            std::uint64_t count = std::min<std::uint64_t>(kCatReadSize, size - data.size());
            stream->Read(count, buffer);
            if (count == 0) break;
            data.append(buffer, static_cast<std::size_t>(count));
        }
    } catch (const std::exception&) {
    }
    return data;
}

void WriteSizes(UNS::CItem& item, Cmd::CCommand::Output& output) {
    // An item that is neither a file nor a folder gets no size lines.
    if (UNS::CFile* const file = AsFile(item)) {
        output.WriteLine("File length:          " + ToString(file->GetSize()));
        output.WriteLine("Data fork length:     " + ToString(file->GetDataForkSize()));
        output.WriteLine("Resource fork length: " + ToString(file->GetResourceForkSize()));
    } else if (UNS::CFolder* const folder = AsFolder(item)) {
        output.WriteLine("Sub items count:      " + ToString(folder->CountSubItems()));
    }
}

}  // namespace

std::int32_t CmdLS::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    // Too few words count as done here, while cat and getinfo return kRefused for them.
    if (!HasWords(input, 1, "Usage: /ls <folder>", output)) return kDone;
    const std::string& path = input.GetArguments()[0];
    const CSharedPtr<UNS::CItem> item = ResolveItem(userSlotID, path);
    UNS::CFolder* const folder = AsFolder(*item);
    // A wrong kind is thrown, as a failed resolution is, and not written as an answer.
    if (folder == nullptr) Raise<std::runtime_error>(QUOR_WHERE, "Not a folder: " + path);
    for (const CSharedPtr<UNS::CItem>& child : folder->GetSubItems())
        output.WriteLine((child->GetKind() == UNS::kKindFolder ? kFolderMark : kOtherMark) + child->GetName());
    return kDone;
}

std::int32_t CmdCat::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!HasWords(input, 1, "Usage: /cat <file>", output)) return kRefused;
    if (!Permitted(userSlotID, UPrivilege::kDownloadFiles, output)) return kRefused;
    const CSharedPtr<UNS::CItem> item = ResolveItem(userSlotID, input.GetArguments()[0]);
    UNS::CFile* const file = AsFile(*item);
    if (file == nullptr) {
        output.WriteLine("Item is not a file");
        return kRefused;
    }
    // The folder that holds the file decides, so the parent's path is tested; the second privilege
    // is asked for only inside a drop box.
    if (UNS::IsDropBoxPath(item->GetParentPath()) && !Permitted(userSlotID, UPrivilege::kViewDropBoxes, output))
        return kRefused;
    // Measured once and then used for the limit, the charge and the most that is read, so the
    // three can't disagree.
    const std::uint64_t size = file->GetDataForkSize();
    if (size > kCatLimit) {
        output.WriteLine("File is too big for /cat, consider a real-world application to view the file");
        return kTooBig;
    }
    return ShowCharged(userSlotID, *file, size, output);
}

std::int32_t CmdCat::ShowCharged(std::uint32_t userSlotID, UNS::CFile& file, std::uint64_t size, Output& output) {
    // The charge stands before the try, so if it throws itself, no refund is made for credits that
    // were not taken.
    UCreditsManager::ChargeDownload(userSlotID, static_cast<std::int64_t>(size));
    std::string data;
    try {
        data = ReadDataFork(file, size);
        output.WriteLine(data);
    } catch (...) {
        // This covers a failed open and also a failed write of the answer, even when all bytes
        // were read. A standard exception during reading doesn't arrive here, since ReadDataFork
        // ends early instead.
        UCreditsManager::RefundSlot(userSlotID, static_cast<std::int64_t>(size));
        throw;
    }
    if (data.size() == size) return kDone;
    // With 5000 bytes charged and 3072 read, 1928 go back and 3072 stay charged.
    UCreditsManager::RefundSlot(userSlotID, static_cast<std::int64_t>(size - data.size()));
    output.WriteLine("Couldn't read the whole file: " + ToString(data.size()) + " of " + ToString(size) +
                     " bytes shown");
    return kRefused;
}

std::int32_t CmdGetInfo::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!HasWords(input, 1, "Usage: /getinfo <item>", output)) return kRefused;
    const CSharedPtr<UNS::CItem> item = ResolveItem(userSlotID, input.GetArguments()[0]);
    output.WriteLine("Name:                 " + item->GetName());
    output.WriteLine("Item type:            " + item->GetKindName());
    output.WriteLine("Type/creator:         " + FourCharCodeToString(item->GetType()) + "/" +
                     FourCharCodeToString(item->GetCreator()));
    output.WriteLine("Mime type:            " + item->GetMimeType());
    output.WriteLine("Creation time:        " + TimeText(item->GetCreationTime()));
    output.WriteLine("Modification time:    " + TimeText(item->GetModificationTime()));
    output.WriteLine("Access time:          " + TimeText(item->GetAccessTime()));
    WriteSizes(*item, output);
    output.WriteLine("Comments:");
    output.WriteLine(item->GetComments());
    return kDone;
}

}  // namespace NSCommands
