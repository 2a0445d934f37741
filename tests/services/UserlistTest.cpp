/*
 * Checks the table of logged-in users: how a user record is turned into text and read back, and
 * how entries are looked up, changed and announced by slot ID. The record tests need nothing but a
 * CUser, while the UserlistTest fixture works on the process-wide table and removes what it
 * entered. Slot probes stand for connected slots and collect the messages that changes send, so a
 * test can compare both the stored entry and what was told to others. Other tests make calls while
 * the users lock is held, or run two threads on one entry, to pin down which operations work
 * without that lock. Two tests also install the user list as the namespace's user lookup and take
 * it out again before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ns/UserLookup.h"
#include "services/UserLookupService.h"
#include "services/Userlist.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/services/support/UsersLockProbe.h"
#include "tests/support/TestSupport.h"

namespace {

using UUserlist::CUser;

// One record beside its exact text. The text is both the expected output and the input read back,
// so it has to be the form Describe() writes, not merely one that can be parsed.
struct DescriptionCase {
    const char* label;
    StringMap attributes;
    StringMap privileges;
    std::string description;
};

// GoogleTest finds this by argument lookup and prints the label for a parameter instead of its raw
// bytes.
void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.label; }

class UserDescription : public ::testing::TestWithParam<DescriptionCase> {};

// The two directions are checked separately against the literal text, so an error that writing and
// reading share, and that a plain round trip would hide, still shows.
TEST_P(UserDescription, IsWrittenExactlyAndReadsBack) {
    const DescriptionCase& c = GetParam();
    EXPECT_EQ(CUser(c.attributes, c.privileges).Describe(), c.description);
    const CUser read(c.description);
    EXPECT_EQ(read.GetAttributes(), c.attributes);
    EXPECT_EQ(read.GetPrivileges(), c.privileges);
}

// Quoting happens twice: once for a value within its list, once for the list as a word of the
// record. For the line feed case the list is motto="a\nb" with the line feed written as backslash
// and n; it holds no white space, so the outer step adds no quotes but escapes the inner quotes
// and backslash, giving motto=\"a\\nb\". A list with a space in it, as in the worked example, is
// quoted as a whole. An empty list is written as "", and an empty value leaves just the name.
INSTANTIATE_TEST_SUITE_P(
    Records, UserDescription,
    ::testing::Values(
        DescriptionCase{"worked example", {{"login", "guest"}, {"name", "Guest User"}}, {{"read-chat", "yes"}},
                        R"("login=guest name=\"Guest User\"" read-chat=yes)"},
        DescriptionCase{"no privileges", {{"login", "guest"}}, {}, R"(login=guest "")"},
        DescriptionCase{"nothing at all", {}, {}, R"("" "")"},
        DescriptionCase{"line feed", {{"motto", "a\nb"}}, {}, R"(motto=\"a\\nb\" "")"},
        DescriptionCase{"quote without white space", {{"q", "a\"b"}}, {}, R"(q=a\\\"b "")"},
        DescriptionCase{"backslash", {{"p", "a\\b"}}, {}, R"(p=a\\\\b "")"},
        DescriptionCase{"empty value", {{"flag", ""}, {"ip", "10.0.0.1"}}, {{"x", ""}}, R"("flag ip=10.0.0.1" x)"},
        DescriptionCase{"tab and question mark", {{"t", "a\tb?"}}, {{"read-chat", "yes"}, {"send-chat", "no"}},
                        R"(t=\"a\\tb\\\?\" "read-chat=yes send-chat=no")"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "line feed"
        // becomes line_feed. Labels must still differ after this replacement, since duplicate
        // names are refused. The cast is needed because isalnum is undefined for negative char
        // values.
        std::string name;
        for (const char c : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Reading is more lenient than writing: missing parts count as empty, and text that Describe()
// would not produce is still accepted.
TEST(UserDescriptionReading, TakesWhatIsThereAndTheLastOfRepeatedNames) {
    const CUser repeated(R"("name=a name=b" "x=no x=yes")");
    EXPECT_EQ(repeated.GetAttribute("name"), "b");
    EXPECT_TRUE(repeated.HasPrivilege("x"));

    // A lone word is the attribute list; the privileges that would follow it are simply empty.
    const CUser single("name=solo");
    EXPECT_EQ(single.GetAttributes(), (StringMap{{"name", "solo"}}));
    EXPECT_TRUE(single.GetPrivileges().empty());
    EXPECT_TRUE(CUser("").GetAttributes().empty());
    EXPECT_TRUE(CUser("   \"").GetAttributes().empty());  // an opening quote at the end starts nothing

    // Single quotes work like double ones at both levels: the outer word unescapes to name='x y',
    // which is then read as the value x y. The third word belongs to neither list.
    const CUser quoted(R"('name=\'x y\'' "" ignored)");
    EXPECT_EQ(quoted.GetAttribute("name"), "x y");
}

TEST(UserRecord, CopiesAreIndependentAndPrivilegesAreExactlyYes) {
    // Of these four privileges only "p" is granted, because the value is compared with "yes"
    // exactly, case included.
    CUser original({{"name", "a"}}, {{"p", "yes"}, {"upper", "Yes"}, {"one", "1"}, {"empty", ""}});
    CUser copy(original);
    copy.MergeAttributes({{"name", "b"}, {"icon", "5"}});
    EXPECT_EQ(original.GetAttribute("name"), "a");
    EXPECT_EQ(copy.GetAttributes(), (StringMap{{"icon", "5"}, {"name", "b"}}));
    // Assignment has to carry over the merged attributes as well, so "icon" appears in a record
    // that was built without it.
    original = copy;
    EXPECT_EQ(original.GetAttribute("icon"), "5");
    EXPECT_TRUE(copy.HasPrivilege("p"));
    for (const char* name : {"upper", "one", "empty", "absent"}) EXPECT_FALSE(copy.HasPrivilege(name)) << name;
    // Unlike MergeAttributes, which keeps names it is not given, this replaces the whole set: "p"
    // and the others are gone.
    copy.SetPrivileges({{"q", "yes"}});
    EXPECT_EQ(copy.GetPrivileges(), (StringMap{{"q", "yes"}}));
}

// Users entered into the table by the test, taken out again after it.
class UserlistTest : public ::testing::Test {
protected:
    // Runs after the test body, even when an ASSERT ended it early, so the shared table is left
    // without this test's entries and later counts hold. One test erases slot 11 itself, so
    // erasing an ID that is already gone must be harmless.
    void TearDown() override {
        for (const std::uint32_t id : entered_) UUserlist::EraseUser(id);
    }
    // Users go in through here so that TearDown knows them. A direct InsertUser is fine for an ID
    // already entered, as it replaces that entry.
    void Enter(std::uint32_t id, const CUser& user) {
        UUserlist::InsertUser(id, user);
        entered_.push_back(id);
    }

    std::vector<std::uint32_t> entered_;
};

TEST_F(UserlistTest, LookupsOfAnUnknownSlotAreMisuse) {
    // Must be an ID that no slot holds while the tests run.
    const std::uint32_t unknown = 0xFFFF0001;
    const StringMap none;
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { UUserlist::GetUser(unknown); }, "Can't get user: no such slot ID"},
        {[&] { UUserlist::SetUserPrivilegesAndMergeAttributes(unknown, none, none); },
         "Can't set user privileges and merge attributes: no such slot ID"},
        {[&] { UUserlist::MergeUserAttributes(unknown, none, true); }, "Can't merge user attributes: no such slot ID"},
        {[&] { UUserlist::HasAttribute(unknown, "name"); }, "Can't check existence of attribute: no such slot ID"},
        {[&] { UUserlist::HasPrivilege(unknown, "name"); }, "Can't check existence of privilege: no such slot ID"},
        {[&] { UUserlist::GetAttribute(unknown, "name"); }, "Can't get attribute: no such slot ID"},
        {[&] { UUserlist::GetName(unknown); }, "Can't get attribute: no such slot ID"},
        {[&] { UUserlist::GetPrivilege(unknown, "name"); }, "Can't get privilege: no such slot ID"},
        {[&] { UUserlist::GetAttributes(unknown); }, "Can't get attributes: no such slot ID"},
        {[&] { UUserlist::GetPrivileges(unknown); }, "Can't get privileges: no such slot ID"},
        {[&] { UUserlist::GetAttributeNames(unknown); }, "Can't get attribute names: no such slot ID"},
        {[&] { UUserlist::GetPrivilegeNames(unknown); }, "Can't get privilege names: no such slot ID"},
    };
    // The exact text matters, not just the exception type. GetName reports the same text as
    // GetAttribute, since a name is the "name" attribute. Exists is the one call here that answers
    // for an unknown slot instead of throwing.
    for (const auto& c : cases) EXPECT_EQ(quortest::TextOf<std::logic_error>(c.first), c.second);
    EXPECT_FALSE(UUserlist::Exists(unknown));
}

TEST_F(UserlistTest, LookupsAnswerFromTheStoredEntry) {
    // Entered in the order 7, 3 so that the lists below show ordering by ID rather than by
    // insertion.
    Enter(7, CUser({{"name", "Seven"}, {"empty", ""}}, {{"read", "yes"}, {"write", "YES"}}));
    Enter(3, CUser({{"login", "three"}}, {}));
    EXPECT_TRUE(UUserlist::Exists(7));
    // An empty and an absent attribute both read as ""; HasAttribute is what tells them apart.
    EXPECT_EQ(UUserlist::GetAttribute(7, "empty"), "");
    EXPECT_EQ(UUserlist::GetAttribute(7, "absent"), "");
    EXPECT_TRUE(UUserlist::HasAttribute(7, "empty"));
    EXPECT_FALSE(UUserlist::HasAttribute(7, "absent"));
    EXPECT_TRUE(UUserlist::HasPrivilege(7, "read"));
    EXPECT_FALSE(UUserlist::HasPrivilege(7, "write"));
    // The stored value is handed out as written even though HasPrivilege does not accept it as a
    // grant.
    EXPECT_EQ(UUserlist::GetPrivilege(7, "write"), "YES");
    EXPECT_EQ(UUserlist::GetAttributeNames(7), (StringVector{"empty", "name"}));
    EXPECT_EQ(UUserlist::GetPrivilegeNames(7), (StringVector{"read", "write"}));
    // Slot 3 has a login but no name, so it contributes an empty string instead of being left out.
    EXPECT_EQ(UUserlist::GetUserNames(), (StringVector{"", "Seven"}));
    EXPECT_EQ(UUserlist::GetUserIDList(), (std::vector<std::uint32_t>{3, 7}));
    EXPECT_EQ(UUserlist::GetUserIDStrings(), (StringVector{"3", "7"}));
    // Holds only if no other test has left an entry in the table.
    EXPECT_EQ(UUserlist::GetUsers().size(), 2u);

    // What is handed out is a copy.
    CUser copy = UUserlist::GetUser(7);
    copy.MergeAttributes({{"name", "changed"}});
    EXPECT_EQ(UUserlist::GetAttribute(7, "name"), "Seven");
}

TEST_F(UserlistTest, ChangesReachEveryLoggedInSlotAndNoOther) {
    // Only the first slot gets an entry in the table. The second shows that the slot type alone
    // decides who is told; the last two have other types and must stay silent.
    quortest::SlotProbe changed(UUserlist::kSlotTypeLoggedIn);
    quortest::SlotProbe other(UUserlist::kSlotTypeLoggedIn);
    quortest::SlotProbe notLoggedIn(UUserlist::kSlotTypeClient);
    quortest::SlotProbe frontEnd(kSlotTypeFrontEnd);
    Enter(changed.ID(), CUser({{"name", "A"}, {"icon", "1"}}, {{"old", "yes"}}));

    UUserlist::SetUserPrivilegesAndMergeAttributes(changed.ID(), {{"new", "yes"}}, {{"icon", "2"}});
    // Privileges are replaced, so "old" is gone, while attributes are merged, so "icon" changes to
    // 2 and "name" stays.
    const std::string afterSet = R"("icon=2 name=A" new=yes)";
    for (quortest::SlotProbe* probe : {&changed, &other}) {
        const std::vector<CSlotMessage> messages = probe->Take();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].msg, UUserlist::kMsgChange);
        // The parameter names the slot that changed, not the one receiving the message.
        EXPECT_EQ(messages[0].param, changed.ID());
        EXPECT_EQ(messages[0].data, afterSet);
        EXPECT_TRUE(messages[0].properties.empty());
    }
    EXPECT_TRUE(notLoggedIn.Take().empty());
    EXPECT_TRUE(frontEnd.Take().empty());

    // With false as the last argument the merge is stored but not announced; the next message
    // shows away-time=5 all the same.
    UUserlist::MergeUserAttributes(changed.ID(), {{"away-time", "5"}}, false);
    EXPECT_TRUE(other.Take().empty());
    UUserlist::MergeUserAttributes(changed.ID(), {}, true);  // announced even when nothing changed
    const std::vector<CSlotMessage> messages = other.Take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].data, R"("away-time=5 icon=2 name=A" new=yes)");
    EXPECT_EQ(UUserlist::GetPrivileges(changed.ID()), (StringMap{{"new", "yes"}}));
}

// The names follow every way a user's name is set, and every lookup is
// answered while another thread holds the users lock.
TEST_F(UserlistTest, NamesFollowTheEntriesAndLookupsAreReadWithoutTheUsersLock) {
    Enter(11, CUser({{"name", "Eleven"}}, {}));
    Enter(12, CUser({{"login", "twelve"}}, {}));
    EXPECT_EQ(UUserlist::GetName(12), "");
    // Each step changes slot 11 by a different route and gives the name expected afterwards. The
    // steps build on each other: the first touches only "icon" and must leave "Eleven" in place.
    const std::vector<std::pair<std::function<void()>, std::string>> changes = {
        {[] { UUserlist::MergeUserAttributes(11, {{"icon", "3"}}, false); }, "Eleven"},
        {[] { UUserlist::MergeUserAttributes(11, {{"name", "Quiet"}}, false); }, "Quiet"},
        {[] { UUserlist::MergeUserAttributes(11, {{"name", "Told"}}, true); }, "Told"},
        {[] { UUserlist::SetUserPrivilegesAndMergeAttributes(11, {}, {{"name", "Set"}}); }, "Set"},
        {[] { UUserlist::InsertUser(11, CUser({{"name", "Again"}}, {})); }, "Again"},
    };
    for (const auto& [change, name] : changes) {
        change();
        EXPECT_EQ(UUserlist::GetName(11), name);
        // The name must agree with the attribute after each step, whichever call is used to ask
        // for it.
        EXPECT_EQ(UUserlist::GetName(11), UUserlist::GetAttribute(11, "name"));
    }

    UUserlist::InstallUserLookup();
    std::string seen;
    // The calls are made while the lock is held elsewhere, so one that needed the lock could not
    // finish. The answers are gathered into one string and compared only once the calls are known
    // to have completed.
    const bool answered = quortest::DoneWhileTheUsersLockIsHeld([&] {
        seen = UUserlist::GetName(11) + " " + UUserlist::GetAttribute(11, "name");
        seen += UUserlist::HasPrivilege(11, "x") ? " x" : " -";
        seen += " " + ToString(UUserlist::GetUsers().size()) + " " + ToString(UUserlist::GetUserIDList().size());
        seen += " " + UUserlist::GetUser(12).GetAttribute("login");
        seen += " " + UNS::GetUserLookup().GetAttributes(11)["name"];
    });
    // Taken out before the assertion, because a failing ASSERT_TRUE leaves the test at once and
    // would keep the lookup installed for later tests.
    UNS::InstallUserLookup(nullptr);
    ASSERT_TRUE(answered) << "a lookup waited for the users lock";
    // In order: the name twice, "-" for the privilege not held, two users, two IDs, the login of
    // slot 12, and the name again by way of the namespace.
    EXPECT_EQ(seen, "Again Again - 2 2 twelve Again");

    UUserlist::EraseUser(11);
    EXPECT_THROW(UUserlist::GetName(11), std::logic_error);
}

// A change replaces the entry whole: a reader on another thread sees the
// privileges and attributes of one change, never of two.
TEST_F(UserlistTest, AReaderSeesEachChangeWhole) {
    // Both halves start at 0, so a read made before the first change also counts as matching.
    Enter(21, CUser({{"round", "0"}}, {{"round", "0"}}));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 1; round <= 2000; ++round)
            UUserlist::SetUserPrivilegesAndMergeAttributes(21, {{"round", ToString(round)}},
                                                           {{"round", ToString(round)}});
        done = true;
    });
    int mixed = 0;
    int reads = 0;
    // The second condition guarantees at least one read even if the writer finishes before this
    // loop starts.
    while (!done || reads == 0) {
        // One copy supplies both values. Two separate lookups could fall on either side of a
        // change and differ without any entry being mixed.
        const CUser user = UUserlist::GetUser(21);
        mixed += user.GetAttribute("round") != user.GetPrivilege("round");
        ++reads;
    }
    writer.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_EQ(UUserlist::GetAttribute(21, "round"), "2000");
}

// An update to what the entry holds already announces nothing and does not
// wait for the users lock; a real change is set and announced as usual.
TEST_F(UserlistTest, AnUpdateThatChangesNothingIsNeitherAnnouncedNorQueued) {
    quortest::SlotProbe user(UUserlist::kSlotTypeLoggedIn);
    Enter(user.ID(), CUser({{"name", "A"}, {"icon", "1"}}, {{"read", "yes"}}));
    const bool answered = quortest::DoneWhileTheUsersLockIsHeld(
        [&] { UUserlist::UpdateUserPrivilegesAndAttributes(user.ID(), {{"read", "yes"}}, {{"icon", "1"}}); });
    ASSERT_TRUE(answered) << "an update that changes nothing waited for the users lock";
    EXPECT_TRUE(user.Take().empty());

    // This is a real change although "icon" stays 1: the empty map replaces the privileges,
    // dropping "read", so a message is due. The next call leaves the privileges empty and changes
    // only "icon".
    UUserlist::UpdateUserPrivilegesAndAttributes(user.ID(), {}, {{"icon", "1"}});
    UUserlist::UpdateUserPrivilegesAndAttributes(user.ID(), {}, {{"icon", "2"}});
    const std::vector<CSlotMessage> messages = user.Take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].data, R"("icon=1 name=A" "")");
    EXPECT_EQ(messages[1].data, R"("icon=2 name=A" "")");
}

// A merge on a condition is made without the users lock, where the entry
// as it stands meets it, and is never lost to a change under the lock made
// at the same time.
TEST_F(UserlistTest, AConditionalMergeNeedsNoUsersLockAndIsNeverLost) {
    quortest::SlotProbe user(UUserlist::kSlotTypeLoggedIn);
    Enter(user.ID(), CUser({{"name", "A"}, {"away-state", "1"}}, {}));
    // The condition is given the current entry. A missing "away-state" reads as "" and would count
    // as not away.
    auto notAway = [](const CUser& entry) { return entry.GetAttribute("away-state") != "1"; };
    EXPECT_FALSE(UUserlist::MergeUserAttributesIf(user.ID(), {{"away-time", "5"}}, false, notAway));
    EXPECT_FALSE(UUserlist::HasAttribute(user.ID(), "away-time"));
    // An unknown slot gives false here, where MergeUserAttributes throws.
    EXPECT_FALSE(UUserlist::MergeUserAttributesIf(0xFFFF0003, {{"away-time", "5"}}, false, notAway));

    // Makes the condition true from here on; nothing below changes "away-state" again, so the
    // merges in the loop are not refused.
    UUserlist::MergeUserAttributes(user.ID(), {{"away-state", "0"}}, false);
    bool merged = false;
    ASSERT_TRUE(quortest::DoneWhileTheUsersLockIsHeld(
        [&] { merged = UUserlist::MergeUserAttributesIf(user.ID(), {{"away-time", "5"}}, false, notAway); }))
        << "the merge waited for the users lock";
    EXPECT_TRUE(merged);
    EXPECT_EQ(UUserlist::GetAttribute(user.ID(), "away-time"), "5");
    EXPECT_TRUE(user.Take().empty());

    // The two threads write different attributes of one entry, one without the lock and one under
    // it. If either stored an entry built from a copy older than the other's last change, that
    // attribute would end below 10000.
    constexpr int kRounds = 10000;
    std::thread unlocked([&] {
        for (int round = 1; round <= kRounds; ++round)
            UUserlist::MergeUserAttributesIf(user.ID(), {{"away-time", ToString(round)}}, false, notAway);
    });
    for (int round = 1; round <= kRounds; ++round) UUserlist::MergeUserAttributes(user.ID(), {{"icon", ToString(round)}}, false);
    unlocked.join();
    EXPECT_EQ(UUserlist::GetAttribute(user.ID(), "away-time"), ToString(kRounds));
    EXPECT_EQ(UUserlist::GetAttribute(user.ID(), "icon"), ToString(kRounds));

    EXPECT_TRUE(UUserlist::MergeUserAttributesIf(user.ID(), {{"icon", "7"}}, true, notAway));
    // A single message is expected, since all earlier merges in this test asked for no
    // announcement.
    const std::vector<CSlotMessage> told = user.Take();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(CUser(told[0].data).GetAttribute("icon"), "7");
}

TEST_F(UserlistTest, TheNamespaceAsksTheUserList) {
    UUserlist::InstallUserLookup();
    Enter(9, CUser({{"file-root", "files"}}, {{"download-file", "yes"}}));
    UNS::CUserLookup& lookup = UNS::GetUserLookup();
    EXPECT_EQ(lookup.GetAttribute(9, "file-root"), "files");
    EXPECT_TRUE(lookup.HasPrivilege(9, "download-file"));
    EXPECT_FALSE(lookup.HasPrivilege(9, "upload-file"));
    EXPECT_EQ(lookup.GetAttributes(9), (StringMap{{"file-root", "files"}}));
    // Through the namespace, both calls for an unknown slot give the text for a single attribute,
    // whereas UUserlist::GetAttributes has a text of its own.
    for (const std::function<void()>& unknown : std::vector<std::function<void()>>{
             [&] { lookup.GetAttribute(10, "file-root"); }, [&] { lookup.GetAttributes(10); }})
        EXPECT_EQ(quortest::TextOf<std::logic_error>(unknown), "Can't get attribute: no such slot ID");
    {
        // The count rising by one while the locker lives shows that it takes the user list's own
        // lock. The block ends the locker's life before the lookup is taken out.
        const std::int32_t before = UUserlist::gLock.GetUsers();
        UNS::CUsersLocker locked;
        EXPECT_EQ(UUserlist::gLock.GetUsers(), before + 1);
    }
    UNS::InstallUserLookup(nullptr);
}

}  // namespace
