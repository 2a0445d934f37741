// What binds a registration for the data port to its client, and the
// banner's registration; the file handlers register files and folders.

#include <memory>
#include <string>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "hotline/HotlineTask.h"
#include "hotline/TransferRegistry.h"
#include "kernel/log/Check.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/net/TCPSocketInt.h"
#include "services/ClientAPI.h"

namespace UHotline {

std::uint32_t CHotlinePeer::ClientAddress() { return api_->GetSocket()->GetPeerAddress().GetIP(); }

void CHotlinePeer::HandleDownloadBanner(CRequest& request) {
    Check<std::runtime_error>(CheckLevel(listener_->bannerFileName.empty()), QUOR_WHERE_AS("CHotlinePeer"),
                              "No banners on this server");
    const std::shared_ptr<const std::string> bytes(listener_, &listener_->bannerBytes);
    const std::uint32_t reference = AddBannerTransfer(slotID_, ClientAddress(), bytes);
    request.reply.AddObject(kFieldReferenceNumber, CHotlineNumber(reference));
    request.reply.AddObject(kFieldTransferSize, CHotlineNumber(static_cast<std::uint32_t>(bytes->size())));
}

}  // namespace UHotline
