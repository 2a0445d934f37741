// Account administration over the wire, checked against the account files
// on disk and the account-change log.

#include <io.h>

#include <initializer_list>

#include "kernel/core/Reloader.h"
#include "kernel/text/MD5.h"
#include "tests/hotline/PeerFixture.h"

namespace {

using namespace quortest::hotlinepeer;
using FieldList = std::vector<std::pair<std::uint32_t, std::string>>;

constexpr char kDeputy[] = "deputy";
constexpr char kDeputyPassword[] = "deputy-secret";
constexpr char kAnnPassword[] = "ann-secret";
// Appears in no log and no reply.
constexpr char kNewPassword[] = "Fresh-Password-61";

// Positions in the access bitmap. The tests pair them with the privileges "read-chat",
// "send-chat", "kick-users", "read-news" and "send-private".
enum Bit { kReadChat = 9, kSendChat = 10, kKickUsers = 22, kReadNews = 20, kSendPrivate = 40 };

// An access bitmap with these bits set; bit 0 is the first byte's top bit.
std::string Bits(std::initializer_list<int> bits) {
    // Eight bytes hold bits 0 to 63. The index isn't checked, so callers must stay in that range.
    std::string bitmap(8, '\0');
    // Bit 22 lands in byte 22 / 8 = 2 with mask 0x80 >> 6 = 0x02. The OR keeps bits set earlier in
    // the same byte.
    for (int bit : bits) bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] | (0x80 >> bit % 8));
    return bitmap;
}

// The fields of one 349 entry, as a transaction's data part holds them.
std::string Record(const Fields& fields) {
    // The field count comes first, then id, size and data for each field. One field 101 with a
    // three-byte login gives 2 + 2 + 2 + 3 = 9 bytes. Counts and sizes are cut to 16 bits, so
    // larger ones can't be expressed here.
    std::string data = Word16(static_cast<std::uint16_t>(fields.size()));
    for (const auto& field : fields)
        data += Word16(field.first) + Word16(static_cast<std::uint16_t>(field.second.size())) + field.second;
    return data;
}

// Field 100 carries the error text. A reply without it gives an empty string, so a test fails on a
// comparison and not on an exception from at().
std::string ErrorText(const Received& reply) { return reply.fields.count(100) != 0 ? reply.fields.at(100) : ""; }

std::string MD5Attributes(const std::string& password) {
    return "method=\"md5\" value=\"" + UMD5::GetDigest(password) + "\"";
}

// Sets up accounts of different rank, sends requests as logged-in users and reads the results back
// from the stored accounts, the raw files and the recorded log. The ranks matter: "boss" may kick
// and "deputy" may not, so the deputy can administer "ann" but not "boss".
class HotlineAccountsTest : public HotlineDispatchTest {
protected:
    void SetUp() override {
        // The base class goes first, because the steps below change the accounts folder and log in
        // on what it prepared.
        HotlineDispatchTest::SetUp();
        // Their scripts would wait for the kernel thread, which is the test's.
        UKernel::DeletePath(accounts_ + "\\" + fixture::kTcl);
        UKernel::DeletePath(accounts_ + "\\" + fixture::kScripted);
        fixture::WriteAccount(accounts_, "ann",
                              fixture::UserDataXML(MD5Attributes(kAnnPassword), "read-chat=\"yes\" send-chat=\"yes\"",
                                                   "account-name=\"Ann\""));
        fixture::WriteAccount(accounts_, "boss",
                              fixture::UserDataXML(MD5Attributes("boss-secret"), "read-chat=\"yes\" kick-users=\"yes\"",
                                                   "account-name=\"Boss\""));
        // Administers accounts, may not kick.
        fixture::WriteAccount(accounts_, kDeputy,
                              fixture::UserDataXML(MD5Attributes(kDeputyPassword),
                                                   "read-users=\"yes\" create-users=\"yes\" delete-users=\"yes\" "
                                                   "modify-users=\"yes\" read-chat=\"yes\" send-chat=\"yes\"",
                                                   "account-name=\"Deputy\""));
        alice_ = std::make_unique<User>(LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice"));
        // Setting up and logging in may leave reload requests and log records. Both are dropped
        // last, so a test sees just what its own requests cause.
        quortest::TakeReloadRequests();
        recorder().Clear();
    }

    Received Ask(User& user, std::uint16_t type, const Fields& fields) {
        // The counter is shared by all users of a test and raised before use, so the first request
        // has id 101 and no two requests share one.
        return RequestReply(user.client, type, ++lastID_, fields);
    }

    static bool Exists(const std::string& login) {
        // This goes by name only: an account whose file can't be read still counts, as the test
        // with the "broken" account relies on.
        return UAccountManager::GetAccountNames(std::string()).count(login) != 0;
    }
    static CAccount Stored(const std::string& login) { return UAccountManager::GetAccount(std::string(), login); }
    static std::string StoredDigest(const std::string& login) {
        // Throws if the account has no stored password value, which fails the test instead of
        // comparing with nothing.
        return Stored(login).GetPasswordInfo().at(CAccount::kValue);
    }
    static std::string FileOf(const std::string& login) {
        // Raw bytes, so comparing before and after also catches a rewrite that the parsed account
        // wouldn't show.
        return quortest::ReadFileBytes("accounts\\" + login + "\\UserData.xml");
    }

    std::vector<std::string> AccountChanges() {
        std::vector<std::string> changes;
        // Records keep the order in which they were logged, so tests can check the order of
        // changes as well as their text.
        for (const quortest::LogRecord& record : recorder().Records())
            if (record.facility == ULog::kFacilityAccountChange) changes.push_back(record.message);
        return changes;
    }
    // The columns before the action: the acting user's address, account name and name.
    std::string Actor(const User& user, const std::string& accountName, const std::string& name) {
        // With the action added a line has six columns, such as address, Administrator, Alice,
        // create, bob and an empty one. The last column is filled for a rename, with the new
        // login.
        return UUserlist::GetAttribute(user.slot, "ip") + "\t" + accountName + "\t" + name + "\t";
    }

    User& Alice() { return *alice_; }

    // Held by pointer because the log-in can happen only in SetUp, after the accounts are written.
    std::unique_ptr<User> alice_;
    std::uint32_t lastID_ = 100;
};

TEST_F(HotlineAccountsTest, AccountsAreListedInLoginOrderAndReadWithoutTheirPasswords) {
    const Received list = Ask(Alice(), 348, {});
    ASSERT_EQ(list.error, 0u);
    // A std::set is sorted, so walking it gives the login order the reply must follow.
    const std::set<std::string> logins = UAccountManager::GetAccountNames(std::string());
    // Must stop the test on a mismatch, since the loop below steps through the logins once per
    // listed field and would run past their end.
    ASSERT_EQ(list.fieldList.size(), logins.size());
    auto login = logins.begin();
    for (const auto& [id, record] : list.fieldList) {
        EXPECT_EQ(id, 101u);
        const std::string encoded = Xor(*login++);
        // Each entry starts with its field count, 4, and then the name field, 102. Names differ in
        // length, so the login field is searched for and not expected at a fixed offset.
        EXPECT_EQ(record.substr(0, 4), Word16(4) + Word16(102));
        EXPECT_NE(record.find(Word16(105) + Word16(static_cast<std::uint16_t>(encoded.size())) + encoded),
                  std::string::npos);
    }
    // The sizes add up to 2 + (4 + 3) + (4 + 3) + (4 + 1) + (4 + 8) = 33 bytes. Field 106 holds
    // the single byte 07, although Ann has a password.
    const std::string annRecord = Word16(4) + Word16(102) + Word16(3) + "Ann" + Word16(105) + Word16(3) + Xor("ann") +
                                  Word16(106) + Word16(1) + "\x07" + Word16(110) + Word16(8) +
                                  Bits({kReadChat, kSendChat});
    EXPECT_EQ(annRecord.size(), 33u);
    // Her position in the sorted logins is also her position in the reply.
    EXPECT_EQ(list.fieldList.at(std::distance(logins.begin(), logins.find("ann"))).second, annRecord);

    // The login of 352 travels plain, and comes back encoded.
    const Received ann = Ask(Alice(), 352, {{105, "ann"}});
    EXPECT_EQ(ann.error, 0u);
    EXPECT_EQ(ann.fieldList,
              (FieldList{{102, "Ann"}, {105, Xor("ann")}, {106, "\x07"}, {110, Bits({kReadChat, kSendChat})}}));

    // A refusal consists of field 100 alone, so comparing the whole field list also shows that no
    // account data came with it.
    const Received unknown = Ask(Alice(), 352, {{105, "nobody"}});
    EXPECT_EQ(unknown.fieldList, (FieldList{{100, "No such account: nobody"}}));
    User guest = LogIn(fixture::kGuest, "", "Guest");
    EXPECT_EQ(Ask(guest, 348, {}).fieldList, (FieldList{{100, "Privilege needed: read-users"}}));
    EXPECT_EQ(Ask(guest, 352, {{105, "ann"}}).fieldList, (FieldList{{100, "Privilege needed: read-users"}}));
}

TEST_F(HotlineAccountsTest, ANewAccountIsWrittenWithWhatItsMakerMayGrantThenLogged) {
    // Login and password travel encoded, the name and the bitmap plain.
    const Received created = Ask(Alice(), 350,
                                 {{105, Xor("bob")}, {106, Xor(kNewPassword)}, {102, "Bob"}, {110, Bits({kReadNews})}});
    EXPECT_EQ(created.error, 0u);
    EXPECT_TRUE(created.fieldList.empty());
    const CAccount bob = Stored("bob");
    // Comparing the whole map shows that the method and the digest are stored and nothing else
    // about the password.
    EXPECT_EQ(bob.GetPasswordInfo(), (StringMap{{"method", "md5"}, {"value", UMD5::GetDigest(kNewPassword)}}));
    EXPECT_EQ(bob.GetAttributes(), (StringMap{{"account-name", "Bob"}}));
    // One-step clients can't set the private-message bit: the maker's own grant stands in.
    EXPECT_EQ(bob.GetPrivileges().at("read-news"), "yes");
    EXPECT_EQ(bob.GetPrivileges().at("send-private"), "yes");
    // A privilege not granted is stored as "no" and not left out, so at() finds it.
    EXPECT_EQ(bob.GetPrivileges().at("kick-users"), "no");
    EXPECT_EQ(AccountChanges(), (std::vector<std::string>{Actor(Alice(), "Administrator", "Alice") + "create\tbob\t"}));
    // Creating an account asks for no reload, unlike the change, the deletion and the batch tested
    // below.
    EXPECT_TRUE(quortest::TakeReloadRequests().empty());

    // A deputy without "kick-users" grants no kick bit.
    User deputy = LogIn(kDeputy, kDeputyPassword, "Dee");
    // The request succeeds although the deputy lacks one of the privileges asked for: that bit is
    // dropped and the others are kept.
    EXPECT_EQ(Ask(deputy, 350, {{105, Xor("cy")}, {102, "Cy"}, {110, Bits({kKickUsers, kReadChat})}}).error, 0u);
    EXPECT_EQ(Stored("cy").GetPrivileges().at("kick-users"), "no");
    EXPECT_EQ(Stored("cy").GetPrivileges().at("read-chat"), "yes");
    // No field 106 was sent, so the account gets the empty password, stored as a digest like any
    // other.
    EXPECT_EQ(Stored("cy").GetPasswordInfo().at("value"), UMD5::GetDigest(""));
}

TEST_F(HotlineAccountsTest, ATwoStepClientGrantsPrivateMessagesOnlyThroughTheirBit) {
    // Same account and rights as Alice, so only the way of logging in can explain a different
    // result.
    User twoStep = LogInTwoStep(fixture::kAdmin, fixture::kAdminPassword, "Tess");
    ASSERT_EQ(Ask(twoStep, 350, {{105, Xor("dan")}, {102, "Dan"}, {110, Bits({kReadChat})}}).error, 0u);
    // The same omission gave "bob" the privilege when a one-step client made him.
    EXPECT_EQ(Stored("dan").GetPrivileges().at("send-private"), "no");
    // Bit 40 is the top bit of byte 5, the first position past what the other bits here use.
    ASSERT_EQ(Ask(twoStep, 350, {{105, Xor("eve")}, {102, "Eve"}, {110, Bits({kSendPrivate})}}).error, 0u);
    EXPECT_EQ(Stored("eve").GetPrivileges().at("send-private"), "yes");
}

TEST_F(HotlineAccountsTest, RefusedNewAccountsWriteNothing) {
    const std::string annBefore = FileOf("ann");
    struct Case {
        Fields fields;
        // Only the start is compared, because the directory error goes on with text that isn't
        // fixed here.
        std::string textStart;
    };
    const Case cases[] = {
        {{{105, Xor("ann")}, {102, "Other"}, {110, Bits({})}}, "Couldn't create directory: "},
        {{{105, Xor("fay")}, {110, Bits({})}}, "No such object ID: 102"},
        {{{105, Xor("fay")}, {102, "Fay"}}, "No such object ID: 110"},
        {{{105, Xor("fay")}, {102, "Fay"}, {110, std::string(7, '\0')}},
         "Hotline privileges are much longer than that usually"},
    };
    // "ann" fails because her folder exists already. The "fay" requests lack the name, lack the
    // bitmap or send seven bytes where eight are needed.
    for (const Case& c : cases) {
        const Received reply = Ask(Alice(), 350, c.fields);
        EXPECT_EQ(reply.error, 1u);
        EXPECT_EQ(ErrorText(reply).rfind(c.textStart, 0), 0u) << ErrorText(reply);
    }
    // The first case used the login of an existing account, so her file must be untouched by the
    // failed creation.
    EXPECT_EQ(FileOf("ann"), annBefore);
    EXPECT_FALSE(Exists("fay"));
    EXPECT_TRUE(AccountChanges().empty());
    User guest = LogIn(fixture::kGuest, "", "Guest");
    // The request is complete and the login is free, so the missing privilege is the only reason
    // left to refuse it.
    EXPECT_EQ(Ask(guest, 350, {{105, Xor("fay")}, {102, "Fay"}, {110, Bits({})}}).fieldList,
              (FieldList{{100, "Privilege needed: create-users"}}));
    EXPECT_FALSE(Exists("fay"));
}

TEST_F(HotlineAccountsTest, AChangeMergesTheGivenFieldsAndAskForAReload) {
    // One byte 0x00 keeps the password.
    Received reply = Ask(Alice(), 353, {{105, Xor("ann")}, {106, std::string(1, '\0')}, {102, "Annie"},
                                        {110, Bits({kReadNews})}});
    EXPECT_EQ(reply.error, 0u);
    EXPECT_TRUE(reply.fieldList.empty());
    CAccount ann = Stored("ann");
    EXPECT_EQ(ann.GetAttribute("account-name", ""), "Annie");
    EXPECT_EQ(StoredDigest("ann"), UMD5::GetDigest(kAnnPassword));
    EXPECT_EQ(ann.GetPrivileges().at("read-news"), "yes");
    // Ann could read chat before. A bitmap that is sent replaces the privileges it covers, so a
    // bit left out takes the privilege away.
    EXPECT_EQ(ann.GetPrivileges().at("read-chat"), "no");
    EXPECT_EQ(AccountChanges(), (std::vector<std::string>{Actor(Alice(), "Administrator", "Alice") + "modify\tann\t"}));
    // One change leads to one request. Taking the list empties it, so later checks start afresh.
    EXPECT_EQ(quortest::TakeReloadRequests(), (StringVector{"account"}));

    // Neither name nor bitmap is sent. The name must stay "Annie" from the change before, while
    // the encoded password replaces the old one.
    ASSERT_EQ(Ask(Alice(), 353, {{105, Xor("ann")}, {106, Xor(kNewPassword)}}).error, 0u);
    EXPECT_EQ(StoredDigest("ann"), UMD5::GetDigest(kNewPassword));
    EXPECT_EQ(Stored("ann").GetAttribute("account-name", ""), "Annie");
    // Without a password field the password is the empty one.
    ASSERT_EQ(Ask(Alice(), 353, {{105, Xor("ann")}}).error, 0u);
    // A missing field 106 clears the password, whereas the single zero byte keeps it. A client
    // that only wants to rename must send that byte.
    EXPECT_EQ(StoredDigest("ann"), UMD5::GetDigest(""));
}

// A later field refused, or an account that outranks its administrator:
// the account file stays as it was, and nothing is logged.
TEST_F(HotlineAccountsTest, ARefusedChangeOrDeletionLeavesTheAccountAsItWas) {
    User deputy = LogIn(kDeputy, kDeputyPassword, "Dee");
    User guest = LogIn(fixture::kGuest, "", "Guest");
    // The message names the privilege that "boss" holds and the deputy lacks.
    const std::string outranked = "Account holds a privilege you don't have: kick-users";
    struct Case {
        User* user;
        std::uint16_t type;
        Fields fields;
        std::string text;
    };
    // In the first case name and password are fine and only the bitmap is short, so writing field
    // by field would leave a half-made change. The others fail on a missing account, on rank or on
    // the sender's own privileges.
    const Case cases[] = {
        {&Alice(), 353, {{105, Xor("ann")}, {102, "Changed"}, {106, Xor(kNewPassword)}, {110, std::string(7, '\0')}},
         "Hotline privileges are much longer than that usually"},
        {&Alice(), 353, {{105, Xor("nobody")}, {102, "Changed"}}, "No such account: nobody"},
        {&deputy, 353, {{105, Xor("boss")}, {102, "Changed"}, {106, Xor(kNewPassword)}}, outranked},
        {&deputy, 351, {{105, Xor("boss")}}, outranked},
        {&guest, 353, {{105, Xor("ann")}, {102, "Changed"}}, "Privilege needed: modify-users"},
        {&guest, 351, {{105, Xor("ann")}}, "Privilege needed: delete-users"},
    };
    const std::string annBefore = FileOf("ann");
    const std::string bossBefore = FileOf("boss");
    for (const Case& c : cases) {
        const Received reply = Ask(*c.user, c.type, c.fields);
        EXPECT_EQ(reply.error, 1u);
        // The whole list is compared: the error text is the only field.
        EXPECT_EQ(reply.fieldList, (FieldList{{100, c.text}})) << c.text;
    }
    EXPECT_EQ(FileOf("ann"), annBefore);
    EXPECT_EQ(FileOf("boss"), bossBefore);
    // Changing an unknown login must not create it.
    EXPECT_FALSE(Exists("nobody"));
    EXPECT_TRUE(AccountChanges().empty());
    EXPECT_TRUE(quortest::TakeReloadRequests().empty());

    // What the deputy holds all of, it may change.
    EXPECT_EQ(Ask(deputy, 353, {{105, Xor("ann")}, {102, "Changed"}}).error, 0u);
    EXPECT_EQ(Stored("ann").GetAttribute("account-name", ""), "Changed");
}

TEST_F(HotlineAccountsTest, ADeletionRemovesTheAccountFolderThenLogsIt) {
    const Received reply = Ask(Alice(), 351, {{105, Xor("ann")}});
    EXPECT_EQ(reply.error, 0u);
    EXPECT_TRUE(reply.fieldList.empty());
    EXPECT_FALSE(Exists("ann"));
    // _access returns 0 for a path that exists, so another result means the folder is gone and not
    // just the file in it.
    EXPECT_NE(_access("accounts\\ann", 0), 0);
    EXPECT_EQ(AccountChanges(), (std::vector<std::string>{Actor(Alice(), "Administrator", "Alice") + "delete\tann\t"}));
    EXPECT_EQ(quortest::TakeReloadRequests(), (StringVector{"account"}));
}

TEST_F(HotlineAccountsTest, ABatchRenamesCreatesChangesAndDeletesInItsOrder) {
    // Taken before the batch, because the entry for this account sends the zero byte and must keep
    // this digest.
    const std::string md5Digest = StoredDigest(fixture::kMD5);
    // The fields of an entry choose its action. Logins in 101 and 105 mean a rename if they differ
    // and a change if they're equal; 105 with a name and a bitmap creates; 101 alone deletes. The
    // entry with only 105 and 106 fits none of these and is passed over without stopping the
    // batch.
    const Received reply = Ask(Alice(), 349,
                               {{101, Record({{101, Xor("ann")}, {105, Xor("anna")}, {106, std::string(1, '\0')},
                                              {102, "Anna"}, {110, Bits({kReadNews})}})},
                                {101, Record({{105, Xor("carl")}, {106, Xor(kNewPassword)}, {102, "Carl"},
                                              {110, Bits({kReadChat})}})},
                                {101, Record({{101, Xor(fixture::kPlain)}})},
                                {101, Record({{105, Xor("skipped")}, {106, Xor("x")}})},
                                {101, Record({{101, Xor(fixture::kMD5)}, {105, Xor(fixture::kMD5)},
                                              {102, "Same"}, {110, Bits({kReadChat})}, {106, std::string(1, '\0')}})},
                                {101, Record({{101, Xor("carl")}, {105, Xor("carl")}, {102, "Carl again"},
                                              {110, Bits({kSendChat})}, {106, std::string(1, '\0')}})}});
    EXPECT_EQ(reply.error, 0u) << ErrorText(reply);
    EXPECT_TRUE(reply.fieldList.empty());

    EXPECT_FALSE(Exists("ann"));
    const CAccount anna = Stored("anna");
    EXPECT_EQ(anna.GetAttribute("account-name", ""), "Anna");
    // A rename carries the old password over, here because of the zero byte, while the bitmap
    // replaces her privileges.
    EXPECT_EQ(StoredDigest("anna"), UMD5::GetDigest(kAnnPassword));
    EXPECT_EQ(anna.GetPrivileges().at("read-news"), "yes");
    EXPECT_EQ(anna.GetPrivileges().at("read-chat"), "no");
    // "carl" is created by the second entry and changed by the last, so later entries must see the
    // result of earlier ones. The zero byte keeps the password given moments before.
    const CAccount carl = Stored("carl");
    EXPECT_EQ(carl.GetAttribute("account-name", ""), "Carl again");
    EXPECT_EQ(StoredDigest("carl"), UMD5::GetDigest(kNewPassword));
    EXPECT_EQ(carl.GetPrivileges().at("send-chat"), "yes");
    EXPECT_FALSE(Exists(fixture::kPlain));
    EXPECT_FALSE(Exists("skipped"));
    EXPECT_EQ(Stored(fixture::kMD5).GetAttribute("account-name", ""), "Same");
    EXPECT_EQ(StoredDigest(fixture::kMD5), md5Digest);

    const std::string actor = Actor(Alice(), "Administrator", "Alice");
    // One line per applied entry, in batch order. The entry passed over adds no line here, only
    // the message checked next.
    EXPECT_EQ(AccountChanges(), (std::vector<std::string>{actor + "rename\tann\tanna", actor + "create\tcarl\t",
                                                          actor + "delete\tplain\t", actor + "modify\tmd5\t",
                                                          actor + "modify\tcarl\t"}));
    EXPECT_EQ(recorder().WithMessage("Unknown set of object to WriteMultipleUsers(): 1100").size(), 1u);
    // Five changes lead to a single reload request, made for the batch and not per entry.
    EXPECT_EQ(quortest::TakeReloadRequests(), (StringVector{"account"}));

    // No entry at all still asks for the reload.
    EXPECT_TRUE(Ask(Alice(), 349, {}).fieldList.empty());
    EXPECT_EQ(quortest::TakeReloadRequests(), (StringVector{"account"}));
}

// Each batch below is refused by its last entry: the entries before it
// stay unwritten.
TEST_F(HotlineAccountsTest, ABatchWithARefusedEntryLeavesEveryAccountAsItWas) {
    User deputy = LogIn(kDeputy, kDeputyPassword, "Dee");
    // The three leading entries, a change, a creation and a deletion, would each leave a visible
    // trace if written before the whole batch was checked.
    const std::string changeAnn = Record({{101, Xor("ann")}, {105, Xor("ann")}, {102, "Changed"},
                                          {106, Xor(kNewPassword)}, {110, Bits({kReadNews})}});
    const std::string createGus = Record({{105, Xor("gus")}, {102, "Gus"}, {110, Bits({kReadChat})}});
    const std::string deleteMD5 = Record({{101, Xor(fixture::kMD5)}});
    struct Case {
        User* user;
        std::string refused;
        std::string text;
    };
    // Each case adds one refused entry. "md5" is still on disk when its second deletion is
    // checked, so the check must take account of what earlier entries would do. The deputy is
    // refused for deleting or renaming "boss", and also for an entry that names "boss" only as a
    // new login.
    const Case cases[] = {
        {&Alice(), Record({{101, Xor(fixture::kPlain)}, {105, Xor("boss")}, {102, "P"}, {110, Bits({})}}),
         "Cannot rename an account to another one which already exists"},
        {&Alice(), Record({{105, Xor("hal")}, {102, "Hal"}, {110, std::string(7, '\0')}}),
         "Hotline privileges are much longer than that usually"},
        {&Alice(), Record({{101, Xor("nobody")}, {105, Xor("newbody")}, {102, "N"}, {110, Bits({})}}),
         "No such account: nobody"},
        // Deleted earlier in the same batch.
        {&Alice(), Record({{101, Xor(fixture::kMD5)}}), "No such account: md5"},
        {&deputy, Record({{101, Xor("boss")}}), "Account holds a privilege you don't have: kick-users"},
        {&deputy, Record({{101, Xor("boss")}, {105, Xor("boss2")}, {102, "B"}, {110, Bits({})}}),
         "Account holds a privilege you don't have: kick-users"},
        {&deputy, Record({{105, Xor("boss")}, {102, "B"}, {110, Bits({})}}),
         "Account holds a privilege you don't have: kick-users"},
    };
    // One snapshot serves all cases, since each refusal must leave the accounts as they were for
    // the next.
    const std::set<std::string> loginsBefore = UAccountManager::GetAccountNames(std::string());
    const std::string annBefore = FileOf("ann");
    const std::string md5Before = FileOf(fixture::kMD5);
    for (const Case& c : cases) {
        const Received reply =
            Ask(*c.user, 349, {{101, changeAnn}, {101, createGus}, {101, deleteMD5}, {101, c.refused}});
        EXPECT_EQ(reply.error, 1u);
        EXPECT_EQ(reply.fieldList, (FieldList{{100, c.text}})) << c.text;
        // The set of logins shows a creation, deletion or rename, and the two files below show a
        // change of content.
        EXPECT_EQ(UAccountManager::GetAccountNames(std::string()), loginsBefore) << c.text;
        EXPECT_EQ(FileOf("ann"), annBefore) << c.text;
        EXPECT_EQ(FileOf(fixture::kMD5), md5Before) << c.text;
    }
    EXPECT_TRUE(AccountChanges().empty());
    EXPECT_TRUE(quortest::TakeReloadRequests().empty());
}

// A folder whose account file can't be read: no account to list or change,
// and a folder a new account can't take.
TEST_F(HotlineAccountsTest, AnUnreadableAccountIsNotListedAndAWriteThatFailsIsNotLogged) {
    fixture::WriteAccount(accounts_, "broken", "not an account file");
    const Received list = Ask(Alice(), 348, {});
    ASSERT_EQ(list.error, 0u);
    // The unreadable account is counted among the names but missing from the reply, hence one
    // less.
    EXPECT_EQ(list.fieldList.size(), UAccountManager::GetAccountNames(std::string()).size() - 1);
    // Logins are encoded in the list, so the encoded form is the one to search for.
    for (const auto& field : list.fieldList) EXPECT_EQ(field.second.find(Xor("broken")), std::string::npos);

    // The entry is a well-formed creation and fails only when its folder is to be made. Log line
    // and reload request must therefore depend on the write having succeeded.
    const Received reply =
        Ask(Alice(), 349, {{101, Record({{105, Xor("broken")}, {102, "Broken"}, {110, Bits({kReadChat})}})}});
    EXPECT_EQ(reply.error, 1u);
    EXPECT_EQ(ErrorText(reply).rfind("Couldn't create directory: ", 0), 0u) << ErrorText(reply);
    // The file that was there must survive the attempt, even though it holds no account.
    EXPECT_EQ(quortest::ReadFileBytes("accounts\\broken\\UserData.xml"), "not an account file");
    EXPECT_TRUE(AccountChanges().empty());
    EXPECT_TRUE(quortest::TakeReloadRequests().empty());
}

TEST_F(HotlineAccountsTest, NoPasswordReachesALogOrAReply) {
    User deputy = LogIn(kDeputy, kDeputyPassword, "Dee");
    const std::string digest = UMD5::GetDigest(kNewPassword);
    // Collects replies to creating, changing, a refused change, a batch with an entry that is
    // passed over, listing and reading, so both success and failure texts are searched.
    std::vector<Received> replies;
    replies.push_back(Ask(Alice(), 350, {{105, Xor("ivy")}, {106, Xor(kNewPassword)}, {102, "Ivy"}, {110, Bits({})}}));
    replies.push_back(Ask(Alice(), 353, {{105, Xor("ann")}, {106, Xor(kNewPassword)}, {102, "Ann"}}));
    replies.push_back(Ask(deputy, 353, {{105, Xor("boss")}, {106, Xor(kNewPassword)}}));
    replies.push_back(Ask(Alice(), 349, {{101, Record({{105, Xor("jo")}, {106, Xor(kNewPassword)}, {102, "Jo"},
                                                       {110, Bits({})}})},
                                         {101, Record({{105, Xor("kim")}, {106, Xor(kNewPassword)}})}}));
    replies.push_back(Ask(Alice(), 348, {}));
    replies.push_back(Ask(Alice(), 352, {{105, "ivy"}}));
    // Without these checks the searches below could pass simply because the password was never
    // used.
    ASSERT_EQ(StoredDigest("ivy"), digest);
    ASSERT_EQ(StoredDigest("jo"), digest);
    for (const Received& reply : replies)
        for (const auto& field : reply.fieldList) {
            // Three forms are searched for: the plain text, the encoded text a client sends, and
            // the stored digest.
            EXPECT_EQ(field.second.find(kNewPassword), std::string::npos);
            EXPECT_EQ(field.second.find(Xor(kNewPassword)), std::string::npos);
            EXPECT_EQ(field.second.find(digest), std::string::npos);
        }
    // Covers every facility since SetUp cleared the recorder, including the deputy's log-in.
    for (const quortest::LogRecord& record : recorder().Records()) {
        EXPECT_EQ(record.message.find(kNewPassword), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(digest), std::string::npos) << record.message;
    }
    // The file does hold the digest, so only the plain password is ruled out here.
    EXPECT_EQ(FileOf("ivy").find(kNewPassword), std::string::npos);
}

}  // namespace
