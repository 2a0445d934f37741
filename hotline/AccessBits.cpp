// The numbering of the access bitmap and the user flags computed from it.

#include "hotline/AccessBits.h"

#include <algorithm>
#include <bitset>
#include <iterator>
#include <string_view>

#include "kernel/log/Check.h"
#include "kernel/text/WordLists.h"
#include "services/Userlist.h"

namespace UHotline {

namespace {

// One row ties a bit number of the bitmap to the privilege name used in the user's map.
struct AccessBit {
    int bit;
    const char* privilege;
};

// The numbering has gaps: 12, 13, 18, 19 and 33 to 37 have no privilege, nor has anything above
// 40. The highest bit, 40, lies in byte 5, so the last two bytes of a bitmap built here stay zero.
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

// Must stay the number of the "dont-show-agreement" row above.
constexpr int kDontShowAgreementBit = 27;
constexpr const char* kGranted = "yes";

// Bits count from the top of each byte: bit 10 is in byte 10 / 8 = 1 with the mask 0x80 >> 2 =
// 0x20. The index is not checked, so the caller provides a bitmap of full size.
bool IsSet(const std::string& bitmap, int bit) {
    return (static_cast<unsigned char>(bitmap[bit / 8]) & (0x80 >> bit % 8)) != 0;
}

void Set(std::string& bitmap, int bit) {
    bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] | (0x80 >> bit % 8));
}

void Clear(std::string& bitmap, int bit) {
    bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] & ~(0x80 >> bit % 8));
}

std::size_t CountBits(const std::string& bitmap) {
    std::size_t count = 0;
    for (char byte : bitmap) count += std::bitset<8>(static_cast<unsigned char>(byte)).count();
    return count;
}

// A negative number counts as set too.
bool IsNonZeroNumber(const std::string& text) { return StringTo<long>(text) != 0; }

}  // namespace

StringMap AccessBitsToPrivileges(const std::string& bitmap) {
    Check<std::runtime_error>(CheckLevel(bitmap.size() < kAccessBitmapSize), QUOR_WHERE_AS("CHotlinePeer"),
                              "Hotline privileges are much longer than that usually");
    StringMap privileges;
    // Bits without a row are dropped, so a bitmap turned into privileges and back may lose them.
    for (const AccessBit& row : kAccessBits) privileges[row.privilege] = IsSet(bitmap, row.bit) ? "yes" : "no";
    return privileges;
}

std::string PrivilegesToAccessBits(const StringMap& privileges) {
    std::string bitmap(kAccessBitmapSize, '\0');
    for (const AccessBit& row : kAccessBits) {
        const auto found = privileges.find(row.privilege);
        // Names without a row, such as "invisible", have no place in the bitmap and are passed
        // over.
        if (found != privileges.end() && found->second == kGranted) Set(bitmap, row.bit);
    }
    return bitmap;
}

namespace {

// What the flags are made of.
struct FlagSources {
    // Full size from the start, because Set and Clear write into existing bytes and do not extend
    // the string.
    std::string bitmap = std::string(kAccessBitmapSize, '\0');
    bool away = false;
    bool admin = false;
    bool deaf = false;
    bool noChat = false;
};

// Takes its sources by value, since it sets a bit in the bitmap for the second count.
std::uint16_t FlagsOf(FlagSources sources) {
    // Counted before the agreement bit is forced; afterwards the count could not be 0 and the
    // no-access flag would never be given.
    const std::size_t plainCount = CountBits(sources.bitmap);
    // A user with the other 31 privileges reaches 32 with this bit and gets the all-access flag;
    // one with 30 of them reaches 31 and does not.
    Set(sources.bitmap, kDontShowAgreementBit);
    const std::size_t forcedCount = CountBits(sources.bitmap);

    std::uint16_t flags = 0;
    if (sources.away) flags |= kUserFlagAway;
    if (sources.admin) flags |= kUserFlagAdmin;
    if (sources.deaf) flags |= kUserFlagDeaf;
    if (sources.noChat) flags |= kUserFlagNoChat;
    // 32 is the number of rows in kAccessBits; a row added there needs this number raised, or a
    // user lacking one privilege would pass as having them all.
    if (forcedCount >= 32) flags |= kUserFlagAllAccess;
    if (plainCount == 0) flags |= kUserFlagNoAccess;
    return flags;
}

const char* const kKickUsers = "kick-users";
const char* const kInvisible = "invisible";

const AccessBit* FindAccessBit(std::string_view privilege) {
    for (const AccessBit& row : kAccessBits)
        if (privilege == row.privilege) return &row;
    return nullptr;
}

}  // namespace

// Works from the user object's own maps; ReadUserEntryFields must come to the same flags from the
// description, so a change to one belongs in both.
std::uint16_t GetUserFlags(const UUserlist::CUser& user) {
    FlagSources sources;
    sources.bitmap = PrivilegesToAccessBits(user.GetPrivileges());
    sources.away = StringTo<bool>(user.GetAttribute(UUserlist::kAwayState));
    sources.admin = user.GetPrivilege(kKickUsers) == kGranted;
    sources.deaf = IsNonZeroNumber(user.GetAttribute(UUserlist::kDeaf));
    sources.noChat = IsNonZeroNumber(user.GetAttribute(UUserlist::kNoChat));
    return FlagsOf(sources);
}

// Every user event reaches every logged-in user, so this reads only what an
// entry shows and builds no maps.
UserEntryFields ReadUserEntryFields(const std::string& description) {
    // The first element holds the attributes, the second the privileges. A missing element leaves
    // the defaults: an empty description gives no name and flags of 0x0020, no access.
    StringVector elements;
    Tokenize(description, elements);
    UserEntryFields fields;
    FlagSources sources;
    if (elements.size() > 0) {
        // The visitor's last branch takes whatever is left of this list as the no-chat state, so a
        // name added here needs a branch of its own.
        const std::string_view wanted[] = {"icon", "name", UUserlist::kAwayState, UUserlist::kDeaf,
                                           UUserlist::kNoChat};
        VisitAttributes(
            elements[0],
            [&](std::string_view name) { return std::find(std::begin(wanted), std::end(wanted), name) != std::end(wanted); },
            [&](std::string_view name, const std::string& value) {
                if (name == "icon")
                    fields.icon = StringTo<short>(value);
                else if (name == "name")
                    fields.name = value;
                else if (name == UUserlist::kAwayState)
                    sources.away = StringTo<bool>(value);
                else if (name == UUserlist::kDeaf)
                    sources.deaf = IsNonZeroNumber(value);
                else
                    sources.noChat = IsNonZeroNumber(value);
            });
    }
    if (elements.size() > 1) {
        VisitAttributes(
            elements[1],
            [](std::string_view name) { return name == kInvisible || FindAccessBit(name) != nullptr; },
            [&](std::string_view name, const std::string& value) {
                const bool granted = value == kGranted;
                if (name == kInvisible) {
                    fields.invisible = granted;
                    // "invisible" has no row, so going on would dereference a null pointer below.
                    return;
                }
                // No return here: "kick-users" gives the admin flag and also counts as bit 22 of
                // the bitmap.
                if (name == kKickUsers) sources.admin = granted;
                // Not null, as the filter lets through only "invisible" and names with a row.
                const AccessBit& row = *FindAccessBit(name);
                // The last of a name wins, as in the user's own map.
                if (granted)
                    Set(sources.bitmap, row.bit);
                else
                    Clear(sources.bitmap, row.bit);
            });
    }
    fields.flags = FlagsOf(std::move(sources));
    return fields;
}

}  // namespace UHotline
