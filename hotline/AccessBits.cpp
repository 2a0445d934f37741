// The numbering of the access bitmap and the user flags computed from it.

#include "hotline/AccessBits.h"

#include <bitset>

#include "kernel/log/Check.h"
#include "services/Userlist.h"

namespace UHotline {

namespace {

struct AccessBit {
    int bit;
    const char* privilege;
};

constexpr AccessBit kAccessBits[] = {
    {0, "delete-files"},      {1, "upload-files"},        {2, "download-files"},
    {3, "rename-files"},      {4, "move-files"},          {5, "create-folders"},
    {6, "delete-folders"},    {7, "rename-folders"},      {8, "move-folders"},
    {9, "read-chat"},         {10, "send-chat"},          {11, "create-chat"},
    {14, "create-users"},     {15, "delete-users"},       {16, "read-users"},
    {17, "modify-users"},     {20, "read-news"},          {21, "post-news"},
    {22, "kick-users"},       {23, "cannot-be-kicked"},   {24, "get-user-info"},
    {25, "upload-anywhere"},  {26, "use-any-name"},       {27, "dont-show-agreement"},
    {28, "comment-files"},    {29, "comment-folders"},    {30, "view-drop-boxes"},
    {31, "make-aliases"},     {32, "send-broadcast"},     {38, "upload-folders"},
    {39, "download-folders"}, {40, "send-private"},
};

constexpr int kDontShowAgreementBit = 27;
constexpr const char* kGranted = "yes";

bool IsSet(const std::string& bitmap, int bit) {
    return (static_cast<unsigned char>(bitmap[bit / 8]) & (0x80 >> bit % 8)) != 0;
}

void Set(std::string& bitmap, int bit) {
    bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] | (0x80 >> bit % 8));
}

std::size_t CountBits(const std::string& bitmap) {
    std::size_t count = 0;
    for (char byte : bitmap) count += std::bitset<8>(static_cast<unsigned char>(byte)).count();
    return count;
}

bool IsNonZeroNumber(const std::string& text) { return StringTo<long>(text) != 0; }

}  // namespace

StringMap AccessBitsToPrivileges(const std::string& bitmap) {
    Check<std::runtime_error>(CheckLevel(bitmap.size() < kAccessBitmapSize), QUOR_WHERE_AS("CHotlinePeer"),
                              "Hotline privileges are much longer than that usually");
    StringMap privileges;
    for (const AccessBit& row : kAccessBits) privileges[row.privilege] = IsSet(bitmap, row.bit) ? "yes" : "no";
    return privileges;
}

std::string PrivilegesToAccessBits(const StringMap& privileges) {
    std::string bitmap(kAccessBitmapSize, '\0');
    for (const AccessBit& row : kAccessBits) {
        const auto found = privileges.find(row.privilege);
        if (found != privileges.end() && found->second == kGranted) Set(bitmap, row.bit);
    }
    return bitmap;
}

std::uint16_t GetUserFlags(const UUserlist::CUser& user) {
    std::string bitmap = PrivilegesToAccessBits(user.GetPrivileges());
    const std::size_t plainCount = CountBits(bitmap);
    Set(bitmap, kDontShowAgreementBit);
    const std::size_t forcedCount = CountBits(bitmap);

    std::uint16_t flags = 0;
    if (StringTo<bool>(user.GetAttribute(UUserlist::kAwayState))) flags |= kUserFlagAway;
    if (user.GetPrivilege("kick-users") == kGranted) flags |= kUserFlagAdmin;
    if (IsNonZeroNumber(user.GetAttribute(UUserlist::kDeaf))) flags |= kUserFlagDeaf;
    if (IsNonZeroNumber(user.GetAttribute(UUserlist::kNoChat))) flags |= kUserFlagNoChat;
    if (forcedCount >= 32) flags |= kUserFlagAllAccess;
    if (plainCount == 0) flags |= kUserFlagNoAccess;
    return flags;
}

}  // namespace UHotline
