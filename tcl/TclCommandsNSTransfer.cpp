// ::vek::ns::transferfile: one file between the user's tree and a TCP peer,
// on a transfer thread of the server's own. The command checks what it can
// at once, starts the thread and returns; it never waits for the peer.

#include <stdexcept>
#include <string>

#include "kernel/core/DangerousPath.h"
#include "kernel/log/Check.h"
#include "kernel/net/InternetAddress.h"
#include "ns/EntryName.h"
#include "ns/Permissions.h"
#include "ns/transfer/TransferStarts.h"
#include "tcl/TclCommandsNSBlocks.h"
#include "tcl/TclGroupCommand.h"

namespace UTclCommandsNS {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

constexpr char kUsageTransfer[] = "slotid isupload folderpath itemname isserver inetaddr ?promiseduploadsize?";

// One entry of the folder as the namespace names its entries; an upload's
// name is also none that would be hidden, a link or folder settings.
void CheckItemName(const std::string& name, bool isUpload) {
    if (!UNS::IsPlainEntryName(name) || (isUpload && UKernel::IsPathDangerous(name)))
        throw UNS::access_denied(name);
}

UNS::CFolder& AsFolder(UNS::CItem& item) {
    if (item.GetKind() != UNS::kKindFolder)
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Folder is not a folder");
    return static_cast<UNS::CFolder&>(item);
}

void StartDownload(std::uint32_t slotID, UNS::CFolder& folder, const std::string& name, bool isServer,
                   const CInternetAddress& address) {
    CSharedPtr<UNS::CItem> item(folder.GetSubItem(name, true));
    if (item->GetKind() != UNS::kKindFile)
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Subitem is not a file");
    UFileTransferPeerManager::StartDownload(slotID, static_cast<UNS::CFile*>(item.Get()), isServer, address);
}

// A promised size of 0 is an upload without a limit.
void StartUpload(std::uint32_t slotID, UNS::CFolder& folder, const StringVector& words, bool isServer,
                 const CInternetAddress& address) {
    if (words.size() < 7) Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Can't upload with no promised size");
    const auto promisedSize = StringTo<std::uint64_t>(words[6]);
    UFileTransferPeerManager::StartUpload(slotID, &folder, words[3], promisedSize, isServer, address);
}

void TransferFile(UTcl::CInterp&, const StringVector& words) {
    const std::uint32_t slotID = IDOf(words[0]);
    const bool isUpload = StringTo<bool>(words[1]);
    const std::string& itemName = words[3];
    const bool isServer = StringTo<bool>(words[4]);
    const CInternetAddress address(words[5], 0);
    const CSharedPtr<UNS::CItem> item = ResolveForUser(slotID, words[2]);
    UNS::CFolder& folder = AsFolder(*item);
    CheckItemName(itemName, isUpload);
    if (isUpload)
        StartUpload(slotID, folder, words, isServer, address);
    else
        StartDownload(slotID, folder, itemName, isServer, address);
}

}  // namespace

using CmdTransferFile = CmdOf<6, kUsageTransfer, &TransferFile>;

void RegisterTransferCommand(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdTransferFile>(interp, "::vek::ns::transferfile");
}

}  // namespace UTclCommandsNS
