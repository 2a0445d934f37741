/*
 * Registers the server on a listing service with two requests over one transfer handle. Register
 * first checks the attributes, so a faulty entry causes no traffic. It then fetches a token and
 * posts a form with the token's id, a digest made from the token and the configured answer, and
 * the server's details. Register returns nothing: results show only in the log.
 */
#include "directory/VEKTracker.h"

#include <utility>

#include "directory/HttpTransfer.h"
#include "kernel/log/Log.h"
#include "kernel/text/MD5.h"
#include "kernel/text/StringUtils.h"
#include "kernel/text/WordLists.h"

namespace {

// Never logged or sent by itself.
constexpr char kAnswerAttribute[] = "answer";

void LogCrit(const std::string& message) { ULog::LogMessage(ULog::kLevelCrit, message); }
void LogInfo(const std::string& message) { ULog::LogMessage(ULog::kLevelInfo, message); }

// The substitute is for an absent key only; an attribute that is present but empty comes back
// empty.
std::string ValueOr(const StringMap& map, const char* name, const std::string& absent) {
    const auto found = map.find(name);
    return found == map.end() ? absent : found->second;
}

// The comparison is exact, so "Access" is refused.
bool IsGuestStatus(const std::string& guest) { return guest == "no" || guest == "access" || guest == "download"; }

// A path one, two or three levels deep: 1, 1-2 or 1-2-3.
bool IsCategoryPath(long cat1, long cat2, long cat3) { return cat1 != 0 && (cat3 == 0 || cat2 != 0); }

// Configuration faults are logged and registration is left out.
bool IsRegistrable(const StringMap& attributes) {
    // Register later reads "protocols" and "guest" with at(), which throws on a missing key, so
    // both must be proved present here.
    if (attributes.count("protocols") == 0) {
        LogCrit("Warning: VEK tracker without protocols, can't register on Ombrel");
        return false;
    }
    const auto guest = attributes.find("guest");
    if (guest == attributes.end()) {
        LogCrit("Warning: VEK tracker without guest, can't register on Ombrel");
        return false;
    }
    if (!IsGuestStatus(guest->second)) {
        LogCrit("Warning: \"" + guest->second +
                "\" is not a valid guest status (valid are \"no\", \"access\" and \"download\"), can't register "
                "on Ombrel");
        return false;
    }
    // Missing levels count as 0. Levels 1, 2, 0 pass; 1, 0, 3 fail because the middle one is
    // skipped, and 0, 2, 0 fail for want of a first.
    if (!IsCategoryPath(StringTo<long>(ValueOr(attributes, "cat1", "0")), StringTo<long>(ValueOr(attributes, "cat2", "0")),
                        StringTo<long>(ValueOr(attributes, "cat3", "0")))) {
        LogCrit("Wrong set of categories, can't register on Ombrel");
        return false;
    }
    return true;
}

// Sends the level as the same number that IsRegistrable tested, so a missing one goes out as "0"
// and not as an empty field.
std::string Category(const StringMap& attributes, const char* name) {
    return std::to_string(StringTo<long>(ValueOr(attributes, name, "0")));
}

}  // namespace

CVEKTracker::CVEKTracker(std::string base, const UDirectory::CHttpTimeouts& timeouts)
    : base_(std::move(base)), timeouts_(timeouts) {}

void CVEKTracker::Register(const std::string& serverName, const std::string& description,
                           std::uint32_t connectedUsers, const StringMap& attributes) {
    if (!IsRegistrable(attributes)) return;
    UDirectory::CHttpTransfer transfer(timeouts_);
    if (!transfer.IsValid()) return;

    std::string tokenReply;
    // Succeeded asks for a 2xx status, so an error page is never parsed as a token.
    if (!transfer.Get(base_ + "/gettoken/", tokenReply).Succeeded()) {
        LogInfo("Couldn't add server: error while fetching a token ID");
        return;
    }
    StringMap token;
    ParseAttributes(tokenReply, token);
    // The digest covers the token with the answer joined directly behind it: "ab" and "cd" are
    // digested as "abcd". Without an "answer" attribute, kDefaultListingAnswer takes its place.
    const UDirectory::CHttpTransfer::FormFields form{
        {"tokid", ValueOr(token, "id", "")},
        {"tokres", UMD5::GetDigest(ValueOr(token, "token", "") + ValueOr(attributes, kAnswerAttribute, kDefaultListingAnswer))},
        {"cat1", Category(attributes, "cat1")},
        {"cat2", Category(attributes, "cat2")},
        {"cat3", Category(attributes, "cat3")},
        {"name", serverName},
        {"desc", description},
        {"users", ToString(connectedUsers)},
        {"guest", attributes.at("guest")},
        {"proto", attributes.at("protocols")},
    };
    // A separate string, because the transfer appends and would otherwise put this reply behind
    // the token's.
    std::string reply;
    const UDirectory::CHttpResult result = transfer.Post(base_ + "/add/", form, reply);
    // The service's own words are logged on success as well as on failure.
    if (!reply.empty()) LogInfo(reply);
    // Code gives libcurl's number if the transfer failed, such as 28 for a time-out, and otherwise
    // the HTTP status, such as 404. Nothing is retried here; the tracker thread's next cycle
    // starts over with a new token.
    if (!result.Succeeded())
        LogInfo("Warning: trying to register server on tracker pages returned status code " +
                std::to_string(result.Code()) +
                " which is a possible indication of failure");
}
