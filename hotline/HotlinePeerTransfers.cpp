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
    Check<std::runtime_error>(CheckLevel(bannerFileName_.empty()), QUOR_WHERE_AS("CHotlinePeer"),
                              "No banners on this server");
    if (!sharedBanner_) sharedBanner_ = std::make_shared<const std::string>(bannerBytes_);
    const std::uint32_t reference = AddBannerTransfer(slotID_, ClientAddress(), sharedBanner_);
    request.reply.AddObject(kFieldReferenceNumber, CHotlineNumber(reference));
    request.reply.AddObject(kFieldTransferSize, CHotlineNumber(static_cast<std::uint32_t>(bannerBytes_.size())));
}

}  // namespace UHotline
