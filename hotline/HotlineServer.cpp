/*
 * Accepts Hotline client connections on a thread of its own and gives each one a peer. Run first
 * reads the banner into an immutable share, then hands control to the accepting server, which
 * reports each connection back through ListenToMessage. The peers get that same share, so the
 * banner must be loaded before the first connection arrives. The registration at the end makes
 * this listener and the data server available by protocol name.
 */
#include "hotline/HotlineServer.h"

#include <fstream>
#include <memory>

#include "hotline/HotlineDataServer.h"
#include "hotline/HotlinePeer.h"
#include "kernel/log/Log.h"
#include "kernel/net/ServerAPISimple.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/text/StringUtils.h"

namespace {

constexpr char kBannerURL[] = "banner-url";
constexpr char kBannerFile[] = "banner-file";

}  // namespace

// An empty share is made at once, so the banner getters have something to refer to before
// LoadBanner runs.
CHotlineServer::CHotlineServer(const std::map<std::string, std::string>& options)
    : options_(options), listenerShare_(std::make_shared<const UHotline::CListenerShare>()) {}

// The reference points into the current share. LoadBanner replaces that share, so a reference
// shouldn't be kept across a call to it.
const std::string& CHotlineServer::GetBannerURL() const { return listenerShare_->bannerURL; }

const std::string& CHotlineServer::GetBannerFileName() const { return listenerShare_->bannerFileName; }

const std::string& CHotlineServer::GetBannerBytes() const { return listenerShare_->bannerBytes; }

// A missing option and an empty one both give an empty string; ReadBanner therefore tests presence
// with count.
std::string CHotlineServer::Option(const std::string& name) const {
    const auto found = options_.find(name);
    return found == options_.end() ? std::string() : found->second;
}

// The new share is completed before it replaces the old one and is const from then on, so
// connections can read it without a lock.
void CHotlineServer::LoadBanner() {
    UHotline::CListenerShare share{options_, {}, {}, {}};
    ReadBanner(share);
    listenerShare_ = std::make_shared<const UHotline::CListenerShare>(std::move(share));
}

void CHotlineServer::ReadBanner(UHotline::CListenerShare& share) const {
    if (options_.count(kBannerURL) == 0) return;
    if (options_.count(kBannerFile) == 0) {
        share.bannerURL = Option(kBannerURL);
        return;
    }
    std::ifstream file(Option(kBannerFile), std::ios::in | std::ios::binary);
    // Moving to the end gives the size before any memory is set aside for the content.
    if (!file || !file.seekg(0, std::ios::end)) return;
    const std::streamoff size = file.tellg();
    if (size < 0 || !file.seekg(0, std::ios::beg)) return;
    // The limit itself is allowed: 262140 bytes pass, 262141 are refused.
    if (static_cast<std::uint64_t>(size) > kMaxBannerSize) {
        ULog::LogInfo("Warning: banner file is too big, maximum banner file size is " +
                      ToString(static_cast<std::uint32_t>(kMaxBannerSize)) + " bytes");
        return;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    file.read(&bytes[0], size);
    // An empty file counts as unreadable, and so does one that delivers fewer bytes than its
    // measured size.
    if (size == 0 || file.gcount() != size) {
        ULog::LogInfo("Warning: couldn't read banner file");
        return;
    }
    // The share is filled only after the whole file has been read, so each early return above
    // leaves the URL empty as well.
    share.bannerBytes = std::move(bytes);
    share.bannerFileName = Option(kBannerFile);
    share.bannerURL = Option(kBannerURL);
}

void CHotlineServer::Run() {
    LoadBanner();
    CServerAPISimple server(this, options_);
    server.Run(kDefaultPort);
}

void CHotlineServer::ListenToMessage(int message, void* parameter) {
    if (message != CServerAPISimple::kAcceptedConnection || parameter == nullptr) return;
    auto& accepted = *static_cast<CServerAPISimple::CAcceptedConnection*>(parameter);
    // The connection is moved into the new peer, so the sender of the message must not use it
    // afterwards.
    UHotline::CHotlinePeer::Launch(std::make_unique<UHotline::CHotlinePeer>(listenerShare_, std::move(accepted)));
}

namespace hotline {

void CServer::Start(const std::map<std::string, std::string>& attributes) {
    auto listener = std::make_unique<CHotlineServer>(attributes);
    // Until the release below, the unique_ptr still owns the listener and frees it if Start
    // throws.
    listener->Start();
    // Started: the thread owns the listener and frees it when it ends.
    listener.release();
}

void RegisterServerKinds() {
    static CProcessLifetime<CServer> kind;
    UServerManager::RegisterProtocol("hotline", kind.Get());
    static CProcessLifetime<CDataServer> dataKind;
    UServerManager::RegisterProtocol("hotlinedata", dataKind.Get());
}

}  // namespace hotline
