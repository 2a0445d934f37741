/*
 * Runs the Tcl commands for the download queue, the bandwidth throttle and account quotas against
 * the process-wide objects behind them. The fixture loads server options and a temporary accounts
 * folder, and a test may change the options or enter users before it evaluates scripts. Outcomes
 * are read from the notices that reach probe slots, from the queue's entries and statistics, and
 * from the account file together with the user's entry. Since this state outlives a test, the
 * fixture empties the queue, resets the options and erases its users afterwards.
 */
#include <gtest/gtest.h>

#include <direct.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/platform/KernelPlatform.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/xml/XMLSimple.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "services/AccountManager.h"
#include "services/Userlist.h"
#include "tests/ns/transfer/TransferTestSupport.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/KernelGroupFixture.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

namespace fixture = quortest::accounts;
using quortest::ScriptCase;
using UDownloadQueueManager::kMsgQueuePosition;
using UDownloadQueueManager::kMsgQueueStarted;

constexpr std::uint32_t kSlotTypeNotifier = MakeFourCharCode("tnot");
// Statistic that counts the entries still waiting to start; an entry that has started is no longer
// in it.
constexpr char kWaiting[] = "waiting-downloads";

// One queue message as code and parameter. What the value means depends on the code: a reference
// number for a start, a place in line for a position.
struct Notice {
    std::uint32_t code;
    std::uint32_t value;
    bool operator==(const Notice& other) const { return code == other.code && value == other.value; }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// the namespace of Notice.
void PrintTo(const Notice& notice, std::ostream* out) {
    *out << FourCharCodeToString(notice.code) << " " << notice.value;
}

Notice Started(std::uint32_t reference) { return {kMsgQueueStarted, reference}; }
// Places count from 1 and leave out entries that have started: with one transfer running, the
// first waiter hears 1.
Notice Position(std::uint32_t position) { return {kMsgQueuePosition, position}; }

// A script's notifier slot and the queue notices that reached it.
class Notifier {
public:
    // Must be called before Delete, because it uses the probe without a check.
    std::string Id() const { return ToString(probe_->ID()); }
    // Hands over the notices that came since the previous call, so each expectation covers one
    // step of a test. After Delete the list is empty.
    std::vector<Notice> Take() {
        std::vector<Notice> notices;
        if (probe_)
            for (const CSlotMessage& message : probe_->Take()) notices.push_back({message.msg, message.param});
        return notices;
    }
    // Destroys the slot, so that an ID read earlier names a notifier that is gone.
    void Delete() { probe_.reset(); }

private:
    std::unique_ptr<quortest::SlotProbe> probe_ = std::make_unique<quortest::SlotProbe>(kSlotTypeNotifier);
};

// The group's commands on the process's queue and throttle, with the
// options each test sets; users "counted" (of the fixture's accounts) are
// entered as logged in with their account's attributes, as at login.
class TclCommandsNSQueueTest : public quortest::ScriptGroupsTest {
protected:
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        SetOptions({});
        fixture::WriteAccountsFolder(accounts_);
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_}});
        // Points the account manager at the temporary folder, so the account commands read and
        // write the files made by WriteAccount.
        UAccountManager::Reload(configuration);
    }
    void TearDown() override {
        // Whatever a test left in the queue goes with its user.
        for (const UDownloadQueueManager::QueueEntry& entry : UDownloadQueueManager::GetQueue().GetEntries())
            UDownloadQueueManager::QueueEntryCompleted(entry.userSlotID, entry.referenceNumber);
        // Limits set by one test would otherwise still hold in the next.
        SetOptions({});
        for (const std::uint32_t id : connected_) UUserlist::EraseUser(id);
        UAccountManager::Reload({});
        quortest::DrainKernelSlot();
        ScriptGroupsTest::TearDown();
    }

    // Queue and throttle take their limits over in ReadOptions, so both are called after the
    // reload. An empty set leaves transfers without limits.
    static void SetOptions(const CXML::Attributes& options) {
        quortest::ReloadServerOptions(options);
        UDownloadQueueManager::ReadOptions();
        UBandwidthThrottleManager::ReadOptions();
    }
    // One expected text serves both outcomes: ErrorOf evaluates the script and returns either the
    // error or "<no error>", and in the second case the interpreter still holds the result to
    // compare.
    void ExpectCases(const std::vector<ScriptCase>& cases) {
        for (const ScriptCase& c : cases) {
            const std::string got = ErrorOf(c.script);
            EXPECT_EQ(got == "<no error>" ? UKernel::GetInterp().GetStringResult() : got, c.result) << c.script;
        }
    }

    // Attribute values are put into the XML as they stand, so they must not contain quotes or
    // other markup characters.
    void WriteAccount(const std::string& login, const StringMap& attributes) {
        std::string text;
        for (const auto& attribute : attributes) text += " " + attribute.first + "=\"" + attribute.second + "\"";
        fixture::WriteAccount(accounts_, login, fixture::UserDataXML("method=\"anonymous\" value=\"\"", "", text));
    }
    // The account must have been written before, since its attributes are read here for the user's
    // entry. IDs run upward from 0x7300, so the first two users are 29440 and 29441, well below
    // the 29999 that the tests use for a user who does not exist.
    std::string Connect(const std::string& login) {
        StringMap attributes = UAccountManager::GetAccount("", login).GetAttributes();
        attributes[UUserlist::kAccountClass] = "";
        attributes[UUserlist::kLogin] = login;
        const std::uint32_t id = 0x7300 + static_cast<std::uint32_t>(connected_.size());
        UUserlist::InsertUser(id, UUserlist::CUser(attributes, {}));
        connected_.push_back(id);
        return ToString(id);
    }
    std::string File(const std::string& login) const { return accounts_ + "\\" + login + "\\UserData.xml"; }
    // The account file's value; it and the user's entry must agree.
    std::string Value(const std::string& login, const std::string& user, const char* name) {
        const CXMLSimple::Entries document = CXMLSimple::Read(File(login));
        const auto section = document.find("account-attributes");
        // Stays empty if the file has no such section or attribute, and the user's entry must then
        // give an empty text too.
        std::string inFile;
        if (section != document.end() && section->second.count(name) != 0) inFile = section->second.at(name);
        EXPECT_EQ(inFile, UUserlist::GetAttribute(StringTo<std::uint32_t>(user), name)) << name;
        return inFile;
    }

    quortest::FakeTransferStatistics statistics_;
    quortest::TempFolder base_;
    // Initialized from base_, which must therefore be declared before it.
    const std::string accounts_ = base_.Join("accounts");
    std::vector<std::uint32_t> connected_;
};

// Each script is exactly one word short. An empty word {} counts as given, so refundaccount with
// {} and guest has two of its three.
TEST_F(TclCommandsNSQueueTest, EveryCommandChecksItsArgumentsFirst) {
    ExpectCases({
        {"::vek::appendtoqueue 5 9", "wrong # args: should be \"::vek::appendtoqueue slotid notifier refnum\""},
        {"::vek::queueentrycompleted 5", "wrong # args: should be \"::vek::queueentrycompleted slotid refnum\""},
        {"::vek::getpermittedbytescount 5", "wrong # args: should be \"::vek::getpermittedbytescount slotid size\""},
        {"::vek::checkusercandownload 5", "wrong # args: should be \"::vek::checkusercandownload slotid size\""},
        {"::vek::refundslotid 5", "wrong # args: should be \"::vek::refundslotid slotid count\""},
        {"::vek::refundaccount {} guest",
         "wrong # args: should be \"::vek::refundaccount namespace login count\""},
        {"::vek::credit 5", "wrong # args: should be \"::vek::credit slotid count\""},
        {"::vek::setratio 5", "wrong # args: should be \"::vek::setratio slotid ratio\""},
    });
}

TEST_F(TclCommandsNSQueueTest, AnEntryThatMayStartHearsSoBeforeTheCommandReturns) {
    Notifier notifier;
    // Without limits the entry starts inside the command, so the notice is there to take as soon
    // as Eval returns. The surplus word is ignored.
    EXPECT_EQ(Eval("::vek::appendtoqueue 5 " + notifier.Id() + " 77 extra"), "");
    EXPECT_EQ(notifier.Take(), std::vector<Notice>{Started(77)});
    EXPECT_EQ(statistics_.Value(kWaiting), 0);
    // The lowest value shows that an entry which starts at once does not push the count below 0 on
    // its way.
    EXPECT_EQ(statistics_.Lowest(kWaiting), 0);
    // The reference is the second word; a pair that matches nothing changes nothing.
    Eval("::vek::queueentrycompleted 5 78; ::vek::queueentrycompleted 6 77");
    // Slot and reference must both match: 5 78 shares only the slot with the entry, and 6 77 only
    // the reference.
    EXPECT_EQ(UDownloadQueueManager::GetQueue().GetEntries().size(), 1u);
    Eval("::vek::queueentrycompleted 5 77");
    EXPECT_TRUE(UDownloadQueueManager::GetQueue().GetEntries().empty());
    // Every 32-bit reference is one.
    Eval("::vek::appendtoqueue 4294967294 " + notifier.Id() + " 4294967295");
    EXPECT_EQ(notifier.Take(), std::vector<Notice>{Started(4294967295u)});
    Eval("::vek::queueentrycompleted 4294967294 4294967295");
    EXPECT_TRUE(UDownloadQueueManager::GetQueue().GetEntries().empty());
}

TEST_F(TclCommandsNSQueueTest, PerUserLimitLetsAnotherUserPassAndTheWaiterHearsItsPlace) {
    // User 5 has its one transfer running with reference 1, so reference 2 waits. User 6 has none
    // running and starts although it asked later.
    SetOptions({{"max-simultaneous-transfers-per-user", "1"}});
    Notifier first;
    Notifier second;
    Notifier other;
    Eval("::vek::appendtoqueue 5 " + first.Id() + " 1");
    Eval("::vek::appendtoqueue 5 " + second.Id() + " 2");
    EXPECT_EQ(first.Take(), std::vector<Notice>{Started(1)});
    EXPECT_EQ(second.Take(), std::vector<Notice>{Position(1)});
    Eval("::vek::appendtoqueue 6 " + other.Id() + " 3");
    EXPECT_EQ(other.Take(), std::vector<Notice>{Started(3)});
    // The waiter is told its place again after the later entry was handled, even though the place
    // is still 1.
    EXPECT_EQ(second.Take(), std::vector<Notice>{Position(1)});
    EXPECT_EQ(statistics_.Value(kWaiting), 1);

    // Frees the single transfer of user 5, which starts the waiter within the same command and
    // takes the waiting count from 1 to 0.
    Eval("::vek::queueentrycompleted 5 1");
    EXPECT_EQ(second.Take(), std::vector<Notice>{Started(2)});
    EXPECT_EQ(statistics_.Value(kWaiting), 0);
}

TEST_F(TclCommandsNSQueueTest, OneCompletionRemovesOnlyTheFirstOfTwoEqualPairs) {
    // With one transfer for the whole server, the first 5/7 runs and the second waits. If a
    // completion removed both, the second notifier would not hear a start and the queue would be
    // empty.
    SetOptions({{"max-simultaneous-transfers", "1"}});
    Notifier first;
    Notifier second;
    Eval("::vek::appendtoqueue 5 " + first.Id() + " 7; ::vek::appendtoqueue 5 " + second.Id() + " 7");
    EXPECT_EQ(second.Take(), std::vector<Notice>{Position(1)});
    Eval("::vek::queueentrycompleted 5 7");
    EXPECT_EQ(second.Take(), std::vector<Notice>{Started(7)});
    EXPECT_EQ(UDownloadQueueManager::GetQueue().GetEntries().size(), 1u);
}

// 4294967295 is never a slot: its entry could never be told to start.
TEST_F(TclCommandsNSQueueTest, NotifierThatIsNeverASlotIsRefusedAndAGoneOneStopsNoOtherNotice) {
    // The highest 32-bit number is refused, and so are a negative number and one past 32 bits. The
    // refusal comes before anything is queued or counted.
    for (const char* word : {"4294967295", "-1", "99999999999"})
        EXPECT_EQ(ErrorOf(std::string("::vek::appendtoqueue 5 ") + word + " 1"), "Notifier is not a slot ID") << word;
    EXPECT_TRUE(UDownloadQueueManager::GetQueue().GetEntries().empty());
    EXPECT_EQ(statistics_.Value(kWaiting), 0);

    Notifier gone;
    // The ID has to be read while the probe still exists.
    const std::string goneID = gone.Id();
    gone.Delete();
    Notifier waiting;
    Notifier after;
    SetOptions({{"max-simultaneous-transfers", "1"}});
    Eval("::vek::appendtoqueue 5 " + waiting.Id() + " 1");
    // Reference 1 holds the only place, so the entry of the gone notifier waits first and
    // reference 3 second.
    Eval("::vek::appendtoqueue 6 " + goneID + " 2; ::vek::appendtoqueue 7 " + after.Id() + " 3");
    EXPECT_EQ(after.Take(), std::vector<Notice>{Position(2)});
    // The gone notifier's entry starts, cannot be told, and gives its place on.
    Eval("::vek::queueentrycompleted 5 1");
    // The exact list also shows that no notice of place 1 comes in between: reference 3 goes
    // straight from place 2 to its start.
    EXPECT_EQ(after.Take(), std::vector<Notice>{Started(3)});
    EXPECT_EQ(statistics_.Value(kWaiting), 0);
}

// The grants of asks ({slot ID, size} each) made in one evaluation, made
// again when a second of the throttle's clock began while they ran.
std::string GrantsWithinOneSecond(const std::vector<std::pair<int, const char*>>& asks) {
    // Tcl runs the bracketed commands of one list call from left to right, so the asks are made in
    // the given order and the grants come back as one text separated by blanks.
    std::string script = "list";
    for (const auto& [slotID, size] : asks)
        script += " [::vek::getpermittedbytescount " + ToString(slotID) + " " + size + "]";
    std::string granted;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::int32_t second = UKernel::GetClockSeconds();
        UKernel::GetInterp().Eval(script);
        granted = UKernel::GetInterp().GetStringResult();
        if (UKernel::GetClockSeconds() == second) break;
    }
    return granted;
}

TEST_F(TclCommandsNSQueueTest, ServerRateIsSharedOutInTheSecondsOrderOfAsking) {
    SetOptions({{"max-rate", "1000"}});
    // Of the 1000 bytes, the ask for 0 takes nothing, slot 5 gets 800, slot 6 the remaining 200,
    // and the last ask finds nothing left.
    EXPECT_EQ(GrantsWithinOneSecond({{5, "0"}, {5, "800"}, {6, "800"}, {5, "800"}}), "0 800 200 0");
}

TEST_F(TclCommandsNSQueueTest, PerUserRateGivesEachSlotItsOwnAllowance) {
    SetOptions({{"max-rate-per-user", "500"}});
    // Slot 5 uses up its own 500, which leaves the 500 of slot 6 untouched but gives the third ask
    // 0.
    EXPECT_EQ(GrantsWithinOneSecond({{5, "800"}, {6, "800"}, {5, "800"}}), "500 500 0");
    // Sizes are 64-bit: an ask past 32 bits is granted whole without limits.
    SetOptions({});
    EXPECT_EQ(Eval("::vek::getpermittedbytescount 5 6000000000"), "6000000000");
}

TEST_F(TclCommandsNSQueueTest, DownloadCheckChargesWhatTheQuotaAllowsAndNothingElse) {
    // The quota is bytes uploaded times the ratio: 100 * 2 = 200. With 150 already downloaded, 50
    // are left, so 51 is refused and 50, which meets the limit exactly, is allowed and charged.
    WriteAccount("counted", {{"use-quotas", "1"}, {"bytes-uploaded", "100"}, {"bytes-ratio", "2"},
                             {"bytes-downloaded", "150"}});
    WriteAccount("free", {{"bytes-downloaded", "10"}});
    const std::string counted = Connect("counted");
    const std::string free = Connect("free");
    EXPECT_EQ(Eval("::vek::checkusercandownload " + counted + " 51"), "0");
    EXPECT_EQ(Value("counted", counted, "bytes-downloaded"), "150");
    EXPECT_EQ(Eval("::vek::checkusercandownload " + counted + " 50"), "1");
    EXPECT_EQ(Value("counted", counted, "bytes-downloaded"), "200");
    // Without use-quotas no size is refused, but the download is still added to the total: 10 +
    // 6000000000.
    EXPECT_EQ(Eval("::vek::checkusercandownload " + free + " 6000000000"), "1");
    EXPECT_EQ(Value("free", free, "bytes-downloaded"), "6000000010");
    // A slot ID without a user gives the answer 0 here, not a script error as with the credit and
    // refund commands.
    EXPECT_EQ(Eval("::vek::checkusercandownload 29999 5"), "0");
}

// "0" means nothing was charged, whatever failed: the account's file is
// written before the user's entry, and a failed write changes neither.
TEST_F(TclCommandsNSQueueTest, DownloadCheckWhoseAccountCannotBeWrittenChargesNothing) {
    WriteAccount("counted", {{"bytes-downloaded", "10"}});
    const std::string user = Connect("counted");
    // The whole file is compared later, because Value would miss a change to another attribute.
    const std::string before = quortest::ReadFileBytes(File("counted"));
    _mkdir((File("counted") + ".tmp").c_str());  // the new file cannot be made
    EXPECT_EQ(Eval("::vek::checkusercandownload " + user + " 5"), "0");
    _rmdir((File("counted") + ".tmp").c_str());
    EXPECT_EQ(quortest::ReadFileBytes(File("counted")), before);
    EXPECT_EQ(Value("counted", user, "bytes-downloaded"), "10");
}

TEST_F(TclCommandsNSQueueTest, CreditsRefundsAndRatiosReachEntryAndFile) {
    WriteAccount("counted", {{"bytes-downloaded", "1000"}, {"bytes-uploaded", "5"}});
    const std::string user = Connect("counted");
    // The count is past 32 bits, so the total of 6000000005 shows that nothing is cut off in the
    // entry or the file.
    Eval("::vek::credit " + user + " 6000000000");
    EXPECT_EQ(Value("counted", user, "bytes-uploaded"), "6000000005");
    // A refund lowers the downloaded total, 1000 - 300 = 700, while a credit raises the uploaded
    // one.
    Eval("::vek::refundslotid " + user + " 300");
    EXPECT_EQ(Value("counted", user, "bytes-downloaded"), "700");
    // A negative refund raises the total; a refund past it stops at 0.
    Eval("::vek::refundslotid " + user + " -200");
    EXPECT_EQ(Value("counted", user, "bytes-downloaded"), "900");
    Eval("::vek::refundslotid " + user + " 5000");
    EXPECT_EQ(Value("counted", user, "bytes-downloaded"), "0");
    // The ratio also switches the quota: 3 turns use-quotas on, and 0 turns it off again.
    Eval("::vek::setratio " + user + " 3");
    EXPECT_EQ(Value("counted", user, "bytes-ratio"), "3");
    EXPECT_EQ(Value("counted", user, "use-quotas"), "1");
    Eval("::vek::setratio " + user + " 0");
    EXPECT_EQ(Value("counted", user, "use-quotas"), "0");
    // The texts differ by the step that fails first: credit and refund need to read the old total,
    // whereas setratio goes straight to merging new values.
    ExpectCases({
        {"::vek::credit 29999 1", "Can't get attribute: no such slot ID"},
        {"::vek::refundslotid 29999 1", "Can't get attribute: no such slot ID"},
        {"::vek::setratio 29999 1", "Can't merge user attributes: no such slot ID"},
    });
}

TEST_F(TclCommandsNSQueueTest, AccountRefundTakesTheLoginAsEveryAccountCommandDoes) {
    WriteAccount("counted", {{"bytes-downloaded", "500"}});
    // In the C++ literal, four backslashes reach Tcl as two and the command as one. The first case
    // is the only one that changes the account; names that are empty, dots alone or hold a
    // separator are refused.
    ExpectCases({
        {"::vek::refundaccount {} counted 200", ""},
        {"::vek::refundaccount {} .. 1", "Empty login name not allowed"},
        {"::vek::refundaccount {} {} 1", "Empty login name not allowed"},
        {"::vek::refundaccount {} ..\\\\counted 1", "Login name not allowed as a folder name"},
        {"::vek::refundaccount {} counted/x 1", "Login name not allowed as a folder name"},
    });
    const CXMLSimple::Entries document = CXMLSimple::Read(File("counted"));
    // No user is connected, so the file is read directly and not through Value. It shows 500 - 200
    // = 300, untouched by the refused calls.
    EXPECT_EQ(document.find("account-attributes")->second.at("bytes-downloaded"), "300");
}

// No user names the account: an unknown namespace or login fails by the
// login, and a negative count raises the total.
TEST_F(TclCommandsNSQueueTest, AccountRefundsOfEveryCount) {
    WriteAccount("counted", {{"bytes-downloaded", "500"}});
    // The cases build on each other and must keep their order: 500 + 250 = 750, then a refund of
    // 1000 stops at 0.
    ExpectCases({
        {"::vek::refundaccount {} counted -250", ""},
        {"dict get [::vek::getaccountattr {} counted] bytes-downloaded", "750"},
        {"::vek::refundaccount {} counted 1000", ""},
        {"dict get [::vek::getaccountattr {} counted] bytes-downloaded", "0"},
        {"::vek::refundaccount {} nobody 1", "No such account: nobody"},
        {"::vek::refundaccount nope counted 1", "No such account: counted"},
    });
}

}  // namespace
