/*
 * Plays several Hotline clients against a server and checks what it tells them about users: the
 * list (300), one user's information (303) and a change to one's own (304). A test logs users in,
 * may alter their attributes directly in UUserlist, then sends a numbered transaction and reads
 * until its reply. Notices of type 301 can arrive in between, so most reads go through helpers
 * that skip them; a plain ReadTransaction stands where the very next transaction matters.
 * Attributes and transfers are addressed by slot, while the transactions name a user by Hotline
 * ID.
 */
#include "ns/transfer/FileTransferPeerManager.h"
#include "tests/hotline/PeerFixture.h"

namespace {

using namespace quortest::hotlinepeer;
using FieldList = std::vector<std::pair<std::uint32_t, std::string>>;
using FieldMap = std::map<std::uint32_t, std::string>;

// May read other users' information, without their address.
constexpr char kInfo[] = "info";
constexpr char kInfoPassword[] = "info-secret";

// Builds the value of one field 300 in the user list: the ID, then icon, flags and name length as
// 16-bit words, then the name without a terminator. An icon of -2 has to be passed as 0xFFFE, its
// 16-bit form.
std::string Entry(const std::string& hotlineID, std::uint16_t icon, std::uint16_t flags, const std::string& name) {
    return hotlineID + Word16(icon) + Word16(flags) + Word16(static_cast<std::uint16_t>(name.size())) + name;
}

// The next transaction that is not a notice of a user's change.
Received NextBesidesUserChanges(Client& client) {
    // The bound keeps a flood of notices from looping forever. A failed read is returned at once,
    // so callers see it as an incomplete transaction; after 20 notices in a row they get a default
    // Received.
    for (int n = 0; n < 20; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete || task.type != 301) return task;
    }
    return {};
}

// Reads until the notice of the user's arrival (field 103 its ID).
void WaitForArrivalOf(Client& client, const std::string& hotlineID) {
    // Everything read on the way is dropped, so call this before sending a request whose reply is
    // still wanted.
    for (int n = 0; n < 20; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete) break;
        const auto id = task.fields.find(103);
        if (task.type == 301 && id != task.fields.end() && id->second == hotlineID) return;
    }
    ADD_FAILURE() << "no arrival notice";
}

// Ends with the reply to a keep-alive: nothing else was written before it.
void ExpectNothingBefore(Client& client, std::uint32_t keepAliveID) {
    // Had an earlier request been answered, that reply would come first with its own ID and fail
    // the check below. Notices of type 301 are skipped, so this proves nothing about them.
    client.Send(Transaction(500, keepAliveID, {}));
    const Received next = NextBesidesUserChanges(client);
    EXPECT_EQ(next.type, 0u);
    EXPECT_EQ(next.id, keepAliveID);
}

// Adds an account with get-user-info as its one privilege. It stands between the plain account,
// which may only ask about itself, and the administrator, who is also shown the addresses of
// others.
class HotlineUsersTest : public HotlineDispatchTest {
protected:
    void SetUp() override {
        HotlineDispatchTest::SetUp();
        fixture::WriteAccount(accounts_, kInfo,
                              fixture::UserDataXML(std::string("method=\"plain\" value=\"") + kInfoPassword + "\"",
                                                   "get-user-info=\"yes\"", "account-name=\"Info\""));
    }

    // The reply to a 303 about the user of that Hotline ID.
    static Received UserInfo(User& asking, const Fields& fields) {
        // The ID is always 30, so ask one question at a time and read its reply before the next.
        asking.client.Send(Transaction(303, 30, fields));
        return NextBesidesUserChanges(asking.client);
    }
};

TEST_F(HotlineUsersTest, TheListLeavesOutInvisibleUsersWithTheirIconsAndFlags) {
    // A one-step client gets no banner announcement, whatever banner there is.
    banner_ = {"http://banner.example/", "banner.gif", "GIF89a"};
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    // Alice is missing from the expected list because of this privilege. Without the check, a
    // changed administrator account would make the test fail for no visible reason.
    ASSERT_EQ(UUserlist::GetPrivilege(alice.slot, "invisible"), "yes");
    User bob = LogIn(fixture::kGuest, "", "Guest");
    User carol = LogIn(kAnyName, kAnyNamePassword, "Carol");
    // The last argument makes the change known to the others, so 301 notices may be waiting ahead
    // of the list replies. Icon -2 is expected as 0xFFFE in Bob's entry.
    UUserlist::MergeUserAttributes(bob.slot, {{"deaf", "1"}, {"icon", "-2"}}, true);
    const FieldList expected{{300, Entry(bob.hotlineID, 0xFFFE, UHotline::kUserFlagDeaf, "Guest")},
                             {300, Entry(carol.hotlineID, 0, 0, "Carol")}};
    // Alice asks too: an invisible user does not find herself in the list either.
    for (User* asking : {&bob, &alice}) {
        SCOPED_TRACE(asking->slot);
        asking->client.Send(Transaction(300, 9, {}));
        const Received reply = NextBesidesUserChanges(asking->client);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.flags, 1u);
        EXPECT_EQ(reply.id, 9u);
        EXPECT_EQ(reply.error, 0u);
        EXPECT_EQ(reply.fieldList, expected);
    }
}

TEST_F(HotlineUsersTest, AnEntrySentWithTheListIsNotSentAgainAsAChange) {
    User bob = LogIn(fixture::kGuest, "", "Guest");
    User carol = LogIn(kAnyName, kAnyNamePassword, "Carol");
    // Carol's arrival told first: coming after the list, it would tell the
    // icon she arrived with.
    WaitForArrivalOf(bob.client, carol.hotlineID);
    // Changed without a notice: Bob learns of icon 9 from the list alone.
    UUserlist::MergeUserAttributes(carol.slot, {{"icon", "9"}}, false);
    bob.client.Send(Transaction(300, 3, {}));
    const Received reply = NextBesidesUserChanges(bob.client);
    ASSERT_EQ(reply.fieldList.size(), 2u);
    EXPECT_EQ(reply.fieldList[1].second, Entry(carol.hotlineID, 9, 0, "Carol"));
    // Tells Bob's session of a change that carries just what the list has already shown him, icon
    // 9 included. It should be swallowed.
    USlotManager::SendMessage(bob.slot, CSlotMessage(UUserlist::kMsgChange, carol.slot,
                                                     UUserlist::GetUser(carol.slot).Describe()));
    bob.client.Send(Transaction(500, 4, {}));
    // Read without skipping notices: a 301 about Carol in front of the keep-alive reply is exactly
    // what must fail here.
    EXPECT_EQ(ReadTransaction(bob.client).id, 4u);
}

TEST_F(HotlineUsersTest, ATwoStepClientHearsItsAccessAndTheBannerKindBeforeTheList) {
    // The kind follows from the text after the last dot, whatever its case: "b.x.mov" counts as
    // mov and "Banner.JPG" as jpg. An empty file name with a URL gives the kind "URL ", and with
    // no URL either there is neither announcement nor warning. A name ending in a dot counts as
    // having no extension.
    struct Case {
        const char* fileName;
        const char* url;
        std::uint32_t kind;   // 0: no announcement
        const char* warning;  // nullptr: none
    };
    constexpr char kNoExtension[] = "Warning: banner not sent because no file extensions was present in the file name";
    const std::vector<Case> cases{
        {"Banner.JPG", "http://banner.example/", MakeFourCharCode("JPEG"), nullptr},
        {"b.jpeg", "", MakeFourCharCode("JPEG"), nullptr},
        {"b.gif", "", MakeFourCharCode("GIFf"), nullptr},
        {"b.swf", "", MakeFourCharCode("SWFL"), nullptr},
        {"b.mp3", "", MakeFourCharCode("MP3 "), nullptr},
        {"b.Mpeg3", "", MakeFourCharCode("MP3 "), nullptr},
        {"b.qt", "", MakeFourCharCode("MooV"), nullptr},
        {"b.x.mov", "", MakeFourCharCode("MooV"), nullptr},
        {"", "http://banner.example/", MakeFourCharCode("URL "), nullptr},
        {"", "", 0, nullptr},
        {"banner", "http://banner.example/", 0, kNoExtension},
        {"banner.", "http://banner.example/", 0, kNoExtension},
        {"banner.PNG", "", 0, "Warning: banner not sent because file extensions \"png\" is unknown"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileName) + " " + c.url);
        banner_ = {c.url, c.fileName, "bytes"};
        // Drops the warnings of earlier rounds, since two cases expect the same text and exactly
        // one record is looked for.
        recorder().Clear();
        User user = LogInTwoStep(kAnyName, kAnyNamePassword, "Viewer " + std::to_string(++n));
        user.client.Send(Transaction(300, 7, {}));

        const Received access = NextBesidesUserChanges(user.client);
        EXPECT_EQ(access.type, 354u);
        EXPECT_EQ(access.flags, 0u);
        if (c.kind != 0) {
            // Nothing may come between access, banner and list, so these reads skip no notices.
            // The banner takes the ID right after that of the access transaction.
            const Received banner = ReadTransaction(user.client);
            EXPECT_EQ(banner.type, 122u);
            EXPECT_EQ(banner.flags, 0u);
            EXPECT_EQ(banner.error, 0u);
            EXPECT_EQ(banner.id, access.id + 1);
            EXPECT_EQ(banner.fieldList, (FieldList{{152, Word32(c.kind)}, {153, c.url}}));
        }
        const Received reply = ReadTransaction(user.client);
        EXPECT_EQ(reply.type, 0u);
        EXPECT_EQ(reply.id, 7u);
        // Viewers of earlier rounds are still listed: the third case expects three entries.
        EXPECT_EQ(reply.fieldList.size(), static_cast<std::size_t>(n));

        if (c.warning == nullptr) continue;
        const auto warnings = recorder().WithMessage(c.warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].source, "hotline");
        EXPECT_EQ(warnings[0].level, ULog::kLevelInfo);
        EXPECT_EQ(warnings[0].facility, ULog::kFacilityUser);
    }
}

TEST_F(HotlineUsersTest, UserInformationIsTheAttributesLineByLineWithTheAddressForSomeOnly) {
    User plain = LogIn(fixture::kPlain, fixture::kPlainPassword, "Plain");
    User info = LogIn(kInfo, kInfoPassword, "Info");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    // Values chosen to show the formatting: 2048 becomes "2.00 Kb", 1 becomes the singular "1
    // byte", and ratio 3 becomes "1/3". The icon keeps its sign here, unlike in the list.
    UUserlist::MergeUserAttributes(plain.slot,
                                   {{"use-quotas", "1"}, {"bytes-downloaded", "2048"}, {"bytes-uploaded", "1"},
                                    {"bytes-ratio", "3"}, {"icon", "-5"}, {"account-class", "main"}},
                                   false);
    // With false the transfer is listed under Downloads, at 42 percent.
    UFileTransferPeerManager::UpdateTransfer(plain.slot, 7, {"song.mp3", false, 42});
    const std::string attributes =
        "Name on server: Plain\rIcon: -5\rLogin: plain\rProtocol: hotline\rName of account: Plain\r"
        "Account class: main\rSubject to quota: yes\rBytes downloaded: 2.00 Kb\rBytes uploaded: 1 byte\r"
        "UL/DL ratio: 1/3";
    // The transfers as the registry describes them, line ends for the client.
    const std::string transfers =
        "\r\rDownloads: \r--------------------\r42%     song.mp3\r\rUploads: \r--------------------\r";
    struct Case {
        const char* name;
        User* asking;
        std::string text;
    };
    // One user seen by three: users see their own address without any privilege, others need more
    // than get-user-info for it.
    const std::vector<Case> cases{
        {"itself, without get-user-info", &plain, attributes + "\rIP: 127.0.0.1" + transfers},
        {"another, without the address", &info, attributes + transfers},
        {"another, with the address", &admin, attributes + "\rIP: 127.0.0.1" + transfers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Received reply = UserInfo(*c.asking, {{103, plain.hotlineID}});
        EXPECT_EQ(reply.id, 30u);
        EXPECT_EQ(reply.error, 0u);
        EXPECT_EQ(reply.fieldList, (FieldList{{101, c.text}, {102, "Plain"}}));
    }
    UFileTransferPeerManager::RemoveUserTransfers(plain.slot);

    // Attributes the user lacks read as nothing, numbers as 0.
    const Received bare = UserInfo(plain, {{103, info.hotlineID}});
    EXPECT_EQ(bare.error, 1u);
    EXPECT_EQ(bare.fields.at(100), "Privilege needed: get-user-info");
    // "x" is not a number and must read as 0 bytes. Info then asks about itself, so the address
    // line directly follows the ratio.
    UUserlist::MergeUserAttributes(info.slot, {{"bytes-downloaded", "x"}}, false);
    const Received infoOfInfo = UserInfo(info, {{103, info.hotlineID}});
    const std::string text = infoOfInfo.fields.at(101);
    EXPECT_NE(text.find("\rAccount class: \rSubject to quota: no\rBytes downloaded: 0 bytes\r"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\rUL/DL ratio: 1/0\rIP: "), std::string::npos) << text;
}

TEST_F(HotlineUsersTest, UserInformationRefusals) {
    // This account holds get-user-info, so the errors come from the ID and not from a missing
    // privilege.
    User info = LogIn(kInfo, kInfoPassword, "Info");
    struct Case {
        const char* name;
        Fields fields;
        const char* error;
    };
    const std::vector<Case> cases{
        {"no user ID", {}, "No such object ID: 103"},
        {"an ID of nobody", {{103, Word16(0xFFF0)}}, "Couldn't find local mapping for Slot ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Received reply = UserInfo(info, c.fields);
        EXPECT_EQ(reply.error, 1u);
        // Compares the whole map: a refusal carries the error text in field 100 and nothing else.
        EXPECT_EQ(reply.fields, (FieldMap{{100, c.error}}));
    }
}

TEST_F(HotlineUsersTest, SettingOwnInformationChangesWhatItMayAndOthersSeeIt) {
    User carol = LogIn(kAnyName, kAnyNamePassword, "Carol");
    User plain = LogIn(fixture::kPlain, fixture::kPlainPassword, "Plain");
    // Logs in last, so no later login can put an arrival notice, also a 301, among the change
    // notices read below.
    User watcher = LogIn(fixture::kGuest, "", "Guest");
    struct Case {
        const char* name;
        User* user;
        Fields fields;
        StringMap attributes;  // as they are afterwards
        const char* shown;     // the name in the others' notice; nullptr: none
    };
    // The cases run in order and build on each other: "name alone" still expects icon 7 from the
    // case before. Numbers come in two or four bytes, and 0xFFFFFFFF reads as -1. Without
    // use-any-name a new name is ignored silently while the icon beside it still takes effect.
    // Options value 3 turns on both deaf and no-chat, and 0 turns both off.
    const std::vector<Case> cases{
        {"name and icon", &carol, {{102, "Carla"}, {104, Word16(7)}}, {{"name", "Carla"}, {"icon", "7"}}, "Carla"},
        {"name alone", &carol, {{102, "Caro"}}, {{"name", "Caro"}, {"icon", "7"}}, "Caro"},
        {"a name without use-any-name", &plain, {{102, "Boss"}, {104, Word32(0xFFFFFFFF)}},
         {{"name", "Plain"}, {"icon", "-1"}}, "Plain"},
        {"a name alone without use-any-name", &plain, {{102, "Boss"}}, {{"name", "Plain"}}, nullptr},
        {"both options", &plain, {{113, Word16(3)}}, {{"deaf", "1"}, {"no-chat", "1"}}, "Plain"},
        {"no options", &plain, {{113, Word32(0)}}, {{"deaf", "0"}, {"no-chat", "0"}}, "Plain"},
    };
    // Each case uses two IDs, one for the change and one for the keep-alive: 41 and 42, then 43
    // and 44, up to 52.
    std::uint32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.user->client.Send(Transaction(304, ++id, c.fields));
        if (c.shown != nullptr) {
            const Received notice = NextOfType(watcher.client, 301);
            EXPECT_EQ(notice.fields.at(103), c.user->hotlineID);
            EXPECT_EQ(notice.fields.at(102), c.shown);
        }
        // No reply to the change.
        ExpectNothingBefore(c.user->client, ++id);
        for (const auto& attribute : c.attributes)
            EXPECT_EQ(UUserlist::GetAttribute(c.user->slot, attribute.first), attribute.second) << attribute.first;
    }
    ExpectNothingBefore(watcher.client, ++id);

    // Three bytes fit neither number size. Unlike an accepted change, which stays unanswered, this
    // one gets an error reply under its own ID.
    carol.client.Send(Transaction(304, 90, {{104, "abc"}}));
    const Received refused = NextBesidesUserChanges(carol.client);
    EXPECT_EQ(refused.id, 90u);
    EXPECT_EQ(refused.error, 1u);
    EXPECT_EQ(refused.fields.at(100), "Protocol inconsistency: Data is not a valid number size: 3");
}

}  // namespace
