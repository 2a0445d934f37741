// The server banner: its announcement and its download.

#include <cstdint>
#include <map>
#include <string>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlineTask.h"
#include "hotline/TransactionIds.h"
#include "kernel/log/Log.h"
#include "kernel/platform/StringConversions.h"
#include "kernel/slots/SlotMessage.h"

namespace UHotline {
namespace {

constexpr char kLogSource[] = "hotline";
// The kind announced when the listener has a banner URL and no banner file.
constexpr std::uint32_t kBannerURL = MakeFourCharCode("URL ");

// By the banner file's extension, lower-cased.
const std::map<std::string, std::uint32_t>& BannerKinds() {
    // Built on first use and shared by the peers' threads; the language guards the initialization
    // and the map is constant afterwards. Spellings of one format share a code, as "jpg" and
    // "jpeg" do.
    static const std::map<std::string, std::uint32_t> kinds{
        {"gif", MakeFourCharCode("GIFf")}, {"jpg", MakeFourCharCode("JPEG")},  {"jpeg", MakeFourCharCode("JPEG")},
        {"swf", MakeFourCharCode("SWFL")}, {"mp3", MakeFourCharCode("MP3 ")},  {"mpeg3", MakeFourCharCode("MP3 ")},
        {"qt", MakeFourCharCode("MooV")},  {"mov", MakeFourCharCode("MooV")},
    };
    return kinds;
}

void Warn(const std::string& text) { ULog::Log(ULog::kFacilityUser, ULog::kLevelInfo, kLogSource, text); }

// 0 when the file's kind can't be told, with a warning in the log.
std::uint32_t BannerFileKind(const std::string& fileName) {
    // The last dot counts: "logo.old.GIF" gives "GIF", then "gif". A name ending in its dot, such
    // as "logo.", has no extension.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot + 1 == fileName.size()) {
        Warn("Warning: banner not sent because no file extensions was present in the file name");
        return 0;
    }
    std::string extension = fileName.substr(dot + 1);
    ToLower(extension);
    const auto kind = BannerKinds().find(extension);
    if (kind == BannerKinds().end()) {
        Warn("Warning: banner not sent because file extensions \"" + extension + "\" is unknown");
        return 0;
    }
    return kind->second;
}

}  // namespace

void CHotlinePeer::AddBannerTasks(CTaskTable& table) {
    // The download alone needs an entry, as the announcement is sent unasked.
    table[kTranDownloadBanner] = {&CHotlinePeer::HandleDownloadBanner, true};
}

void CHotlinePeer::SendServerBanner(std::string& out) {
    if (!twoStepLogin_) return;
    const std::string& fileName = listener_->bannerFileName;
    // A file name takes precedence over the URL. If its extension is unknown, nothing is
    // announced, even when a URL is set; with neither set, the kind is 0 and no warning is logged.
    const std::uint32_t kind =
        fileName.empty() ? (listener_->bannerURL.empty() ? 0 : kBannerURL) : BannerFileKind(fileName);
    if (kind == 0) return;
    // Made after the early returns, because it takes the next transaction number.
    CHotlineTask banner = MakeNotification(kTranServerBanner);
    banner.AddObject(kFieldBannerType, CHotlineNumber(kind));
    // Sent for a banner file as well, and then it may be empty.
    banner.AddObject(kFieldBannerUrl, CHotlineString(listener_->bannerURL));
    banner.Serialize(out);
}

}  // namespace UHotline
