// The user list, user information and the change of a client's own name, icon and options.

#include <cstdint>
#include <string>

#include "hotline/AccessBits.h"
#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "hotline/HotlineTask.h"
#include "hotline/HotlineUserIDs.h"
#include "hotline/LineEnds.h"
#include "hotline/TransactionIds.h"
#include "ns/FormatSize.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "services/ClientAPI.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"

namespace UHotline {
namespace {

// These are bits of the client's options field and can be combined: 3 sets both.
constexpr std::uint32_t kOptionDeaf = 1;
constexpr std::uint32_t kOptionNoChat = 2;

// Each line but the last ends with CR.
std::string UserInfoText(const StringMap& attributes, bool withIP) {
    const auto attribute = [&](const char* name) { return ValueOf(attributes, name); };
    const auto size = [&](const char* name) {
        return UNS::FormatSize(StringTo<unsigned long long>(attribute(name)));
    };
    std::string text = "Name on server: " + attribute(UUserlist::kName) + "\r";
    // Parsed as a signed 16-bit number, so an icon of -1 is shown as -1 and not as 65535.
    text += "Icon: " + ToString(std::int32_t{StringTo<short>(attribute(UUserlist::kIcon))}) + "\r";
    text += "Login: " + attribute(UUserlist::kLogin) + "\r";
    text += "Protocol: " + attribute(UUserlist::kProtocol) + "\r";
    text += "Name of account: " + attribute(UUserlist::kAccountName) + "\r";
    text += "Account class: " + attribute(UUserlist::kAccountClass) + "\r";
    text += std::string("Subject to quota: ") + (StringTo<bool>(attribute(UUserlist::kUseQuotas)) ? "yes" : "no") + "\r";
    text += "Bytes downloaded: " + size(UUserlist::kBytesDownloaded) + "\r";
    text += "Bytes uploaded: " + size(UUserlist::kBytesUploaded) + "\r";
    // The ratio is read from its own attribute, not worked out from the two byte counts above.
    text += "UL/DL ratio: 1/" + ToString(StringTo<long long>(attribute(UUserlist::kBytesRatio)));
    // The line brings its own CR in front, so the text ends without one whether or not the address
    // is shown.
    if (withIP) text += "\rIP: " + attribute(UUserlist::kIP);
    return text;
}

}  // namespace

// Setting the client's own information has no reply on success; the other two requests are
// answered.
void CHotlinePeer::AddUserListTasks(CTaskTable& table) {
    table[kTranGetUserList] = {&CHotlinePeer::HandleGetUserList, true};
    table[kTranGetUserInfo] = {&CHotlinePeer::HandleGetUserInfo, true};
    table[kTranSetClientUserInfo] = {&CHotlinePeer::HandleSetClientUserInfo, false};
}

// Used for the user list and for the members of a joined private chat, so both describe a user
// alike. The signed icon number is carried over into the unsigned field by wrapping: -1 becomes
// 65535.
CHotlineUser CHotlinePeer::MakeUserEntry(std::uint32_t slotID, const UUserlist::CUser& user) {
    return CHotlineUser(SlotIdToHotlineId(slotID), static_cast<std::uint16_t>(StringTo<short>(user.GetAttribute("icon"))),
                        GetUserFlags(user), user.GetAttribute("name"));
}

// Both attributes are set every time, so a cleared bit switches an earlier setting off: options 1
// gives deaf "1" and no-chat "0".
StringMap CHotlinePeer::OptionAttributes(std::uint32_t options) {
    return {{UUserlist::kDeaf, (options & kOptionDeaf) != 0 ? "1" : "0"},
            {UUserlist::kNoChat, (options & kOptionNoChat) != 0 ? "1" : "0"}};
}

// A two-step client hears its access first, in a write of its own, then
// the banner announcement just before the list.
void CHotlinePeer::HandleGetUserList(CRequest& request) {
    SendUserAccess();
    // This goes into the prefix, which the dispatcher writes together with the reply, whereas the
    // access above has already been sent.
    SendServerBanner(request.prefix);
    const UUserlist::CUserRecords records = UUserlist::GetUserRecords();
    // The totals cover invisible users too, so they are an upper bound for what is remembered
    // below: three users with names of 3, 4 and 5 bytes announce 3 entries and 12 bytes, even if
    // one of them is then skipped.
    std::size_t nameBytes = 0;
    for (const auto& [slotID, user] : records) nameBytes += user->GetAttribute(UUserlist::kName).size();
    toldUsers_.Expect(records.size(), nameBytes);
    for (const auto& [slotID, user] : records) {
        // Invisible users are left out of the reply and of toldUsers_ alike, which keeps that
        // record equal to the list sent.
        if (user->GetPrivilege("invisible") == "yes") continue;
        const CHotlineUser entry = MakeUserEntry(slotID, *user);
        request.reply.AddObject(kFieldUserListEntry, entry);
        // Taken from the entry itself, not from the user record again, so that what is remembered
        // has the same form as what is sent.
        toldUsers_.Remember(slotID, entry.GetIcon(), entry.GetFlags(), entry.GetName());
    }
}

void CHotlinePeer::HandleGetUserInfo(CRequest& request) {
    const std::uint32_t target =
        HotlineIdToSlotId(static_cast<std::uint16_t>(request.task.GetObject(kFieldUserId).GetNumber()));
    // Clients may always look at themselves, address included. For another user the first
    // privilege is required, while lacking the second only leaves out the IP line.
    const bool itself = target == slotID_;
    if (!itself) api_->RequirePrivilege("get-user-info");
    const StringMap attributes = UUserlist::GetAttributes(target);
    const bool withIP = itself || api_->HasPrivilege("get-user-info-with-ip");
    const std::string transfers = ToClientLineEnds(UFileTransferPeerManager::GetTransfersDescription(target));
    // UserInfoText ends without a CR, so the two here end its last line and leave one blank line
    // before the transfers.
    request.reply.AddObject(kFieldData, CHotlineString(UserInfoText(attributes, withIP) + "\r\r" + transfers));
    request.reply.AddObject(kFieldUserName, CHotlineString(ValueOf(attributes, UUserlist::kName)));
}

// A name without "use-any-name" is passed over without a word.
void CHotlinePeer::HandleSetClientUserInfo(CRequest& request) {
    const CHotlineTask& task = request.task;
    const bool hasIcon = task.HasObject(kFieldUserIconId);
    // Read on demand because GetObject throws when the field is missing; both uses are guarded by
    // hasIcon. The number is narrowed to signed 16 bits, so 65535 becomes -1.
    const auto icon = [&] { return static_cast<std::int16_t>(task.GetObject(kFieldUserIconId).GetNumber()); };
    if (task.HasObject(kFieldUserName) && api_->HasPrivilege("use-any-name")) {
        // When both are given, name and icon go to the user list in one call instead of two
        // separate changes.
        const std::string name = task.GetObject(kFieldUserName).GetString();
        if (hasIcon)
            UUserlist::SetUserNameAndIcon(slotID_, name, icon());
        else
            UUserlist::SetUserName(slotID_, name);
    } else if (hasIcon) {
        // Also reached when a name was sent but not permitted, so the icon still changes in a
        // request whose name is ignored.
        UUserlist::SetUserIcon(slotID_, icon());
    }
    // Independent of the name and icon above. Without the field the stored options stay as they
    // are, which differs from sending 0, which clears both.
    if (task.HasObject(kFieldOptions))
        UUserlist::MergeUserAttributes(slotID_, OptionAttributes(task.GetObject(kFieldOptions).GetNumber()), true);
}

}  // namespace UHotline
