#include <gtest/gtest.h>

#include <direct.h>
#include <tcl.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/core/Reloader.h"
#include "kernel/slots/SlotManager.h"
#include "services/AccountManager.h"
#include "services/CreditsManager.h"
#include "services/Userlist.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fixture = quortest::accounts;
using UUserlist::kBytesDownloaded;
using UUserlist::kBytesRatio;
using UUserlist::kBytesUploaded;
using UUserlist::kUseQuotas;

const std::string kMax = std::to_string(std::numeric_limits<std::int64_t>::max());
const std::string kMin = std::to_string(std::numeric_limits<std::int64_t>::min());
const char* const kLogin = "counted";

// Namespace "" holds the fixture's accounts; connected users are entered
// in the user list as logged in with an account of it, their entries
// starting as copies of its attributes, as at login.
class CreditsTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        quortest::BecomeKernelThread();
        fixture::WriteAccountsFolder(accounts_);
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_}});
        UAccountManager::Reload(configuration);
        USlotManager::PopMessages(USlotManager::kKernelSlotID);
        clients_.Take();
    }
    void TearDown() override {
        for (const std::uint32_t id : connected_) UUserlist::EraseUser(id);
        UAccountManager::Reload({});
        USlotManager::PopMessages(USlotManager::kKernelSlotID);
        RecordingLogTest::TearDown();
    }

    void WriteAccount(const std::string& login, const StringMap& attributes) {
        std::string text;
        for (const auto& attribute : attributes) text += " " + attribute.first + "=\"" + attribute.second + "\"";
        fixture::WriteAccount(accounts_, login, fixture::UserDataXML("method=\"anonymous\" value=\"\"", "", text));
    }

    std::uint32_t Connect(const std::string& login) {
        StringMap attributes = UAccountManager::GetAccount("", login).GetAttributes();
        attributes[UUserlist::kAccountClass] = "";
        attributes[UUserlist::kLogin] = login;
        const std::uint32_t id = 0x7100 + static_cast<std::uint32_t>(connected_.size());
        UUserlist::InsertUser(id, UUserlist::CUser(attributes, {}));
        connected_.push_back(id);
        clients_.Take();
        return id;
    }

    std::string File(const std::string& login) { return accounts_ + "\\" + login + "\\UserData.xml"; }
    // Empty when absent, as in an entry.
    std::string FileValue(const std::string& login, const char* name) {
        const CXMLSimple::Entries document = CXMLSimple::Read(File(login));
        const auto section = document.find("account-attributes");
        if (section == document.end()) return "";
        const auto value = section->second.find(name);
        return value == section->second.end() ? "" : value->second;
    }
    // Both the file's value and that of every entry given; they must agree.
    std::string Value(const std::string& login, const char* name, const std::vector<std::uint32_t>& entries) {
        const std::string inFile = FileValue(login, name);
        for (const std::uint32_t id : entries) EXPECT_EQ(inFile, UUserlist::GetAttribute(id, name)) << name;
        return inFile;
    }
    // The data of what reached the kernel slot.
    static std::vector<std::string> KernelRequests() {
        std::vector<std::string> data;
        try {
            for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
                data.push_back(command.message.data);
        } catch (const std::out_of_range&) {
        }
        return data;
    }
    std::size_t ChangesSent() { return quortest::CodesOf(clients_.Take()).size(); }

    quortest::TempFolder base_;
    const std::string accounts_ = base_.Join("accounts");
    quortest::SlotProbe clients_{UUserlist::kSlotTypeLoggedIn};
    std::vector<std::uint32_t> connected_;
};

std::string LabelName(const char* label) {
    std::string name;
    for (const char c : std::string(label)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

struct ChargeCase {
    const char* label;
    StringMap attributes;
    std::int64_t bytes;
    bool allowed;
    std::string downloadedAfter;
};

void PrintTo(const ChargeCase& c, std::ostream* out) { *out << c.label; }

class QuotaRule : public CreditsTest, public ::testing::WithParamInterface<ChargeCase> {};

TEST_P(QuotaRule, ChargesWhatItAllowsAndRefusesTheRestUnchanged) {
    const ChargeCase& c = GetParam();
    WriteAccount(kLogin, c.attributes);
    const std::uint32_t user = Connect(kLogin);
    const std::string fileBefore = quortest::ReadFileBytes(File(kLogin));
    if (c.allowed) {
        UCreditsManager::ChargeDownload(user, c.bytes);
        EXPECT_EQ(1u, ChangesSent());
    } else {
        EXPECT_EQ("Not enough credits",
                  quortest::TextOf<UCreditsManager::not_enough_credits>(
                      [&] { UCreditsManager::ChargeDownload(user, c.bytes); }));
        EXPECT_EQ(fileBefore, quortest::ReadFileBytes(File(kLogin)));
        EXPECT_EQ(0u, ChangesSent());
    }
    EXPECT_EQ(c.downloadedAfter, Value(kLogin, kBytesDownloaded, {user}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuotaRule,
    ::testing::Values(
        ChargeCase{"exactly the allowance", {{kUseQuotas, "1"}, {kBytesRatio, "2"}, {kBytesUploaded, "100"}, {kBytesDownloaded, "150"}}, 50, true, "200"},
        ChargeCase{"one byte past it", {{kUseQuotas, "1"}, {kBytesRatio, "2"}, {kBytesUploaded, "100"}, {kBytesDownloaded, "150"}}, 51, false, "150"},
        ChargeCase{"no quota attribute", {{kBytesDownloaded, "7"}}, 1000, true, "1007"},
        ChargeCase{"quota 0", {{kUseQuotas, "0"}}, 1000, true, "1000"},
        ChargeCase{"quota a word", {{kUseQuotas, "yes"}}, 1000, true, "1000"},
        ChargeCase{"quota 2", {{kUseQuotas, "2"}}, 1000, true, "1000"},
        ChargeCase{"quota without a ratio, nothing", {{kUseQuotas, "1"}, {kBytesUploaded, "100"}}, 0, true, "0"},
        ChargeCase{"quota without a ratio, one byte", {{kUseQuotas, "1"}, {kBytesUploaded, "100"}}, 1, false, ""},
        ChargeCase{"nothing, at the allowance", {{kUseQuotas, "1"}, {kBytesRatio, "1"}, {kBytesUploaded, "10"}, {kBytesDownloaded, "10"}}, 0, true, "10"},
        ChargeCase{"nothing, past the allowance", {{kUseQuotas, "1"}, {kBytesRatio, "1"}, {kBytesUploaded, "10"}, {kBytesDownloaded, "11"}}, 0, false, "11"},
        ChargeCase{"digits then letters", {{kUseQuotas, " 1"}, {kBytesRatio, "1"}, {kBytesUploaded, "12abc"}}, 12, true, "12"},
        ChargeCase{"no number", {{kBytesDownloaded, "abc"}}, 5, true, "5"},
        ChargeCase{"empty", {{kBytesDownloaded, ""}}, 5, true, "5"},
        // Saturated, not wrapped: an allowance past the range is the largest.
        ChargeCase{"allowance past the range", {{kUseQuotas, "1"}, {kBytesRatio, "4"}, {kBytesUploaded, "4611686018427387904"}}, 1, true, "1"},
        ChargeCase{"negative allowance past the range", {{kUseQuotas, "1"}, {kBytesRatio, "4"}, {kBytesUploaded, "-4611686018427387904"}, {kBytesDownloaded, "-10"}}, 0, false, "-10"},
        ChargeCase{"total past the range", {{kBytesDownloaded, kMax}}, 1, true, kMax},
        ChargeCase{"total past the range under the quota", {{kUseQuotas, "1"}, {kBytesRatio, "1"}, {kBytesUploaded, kMax}, {kBytesDownloaded, kMax}}, 1, true, kMax}),
    [](const ::testing::TestParamInfo<ChargeCase>& info) { return LabelName(info.param.label); });

struct ChangeCase {
    const char* label;
    StringMap attributes;
    std::function<void(std::uint32_t user)> change;
    StringMap after;
    std::size_t changesSent = 1;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.label; }

class CounterChanges : public CreditsTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CounterChanges, ReachFileAndEntryAlike) {
    const ChangeCase& c = GetParam();
    WriteAccount(kLogin, c.attributes);
    const std::uint32_t user = Connect(kLogin);
    c.change(user);
    EXPECT_EQ(c.changesSent, ChangesSent());  // one 'chge' for everything changed, or none
    for (const auto& expected : c.after)
        EXPECT_EQ(expected.second, Value(kLogin, expected.first.c_str(), {user})) << expected.first;
}

void RefundSlot(std::int64_t bytes, std::uint32_t user) { UCreditsManager::RefundSlot(user, bytes); }
void RefundAccount(std::int64_t bytes, std::uint32_t) { UCreditsManager::RefundAccount("", kLogin, bytes); }
void Credit(std::int64_t bytes, std::uint32_t user) { UCreditsManager::Credit(user, bytes); }
void SetRatio(std::int64_t ratio, std::uint32_t user) { UCreditsManager::SetRatio(user, ratio); }

using std::placeholders::_1;

INSTANTIATE_TEST_SUITE_P(
    Table, CounterChanges,
    ::testing::Values(
        ChangeCase{"refund part", {{kBytesDownloaded, "200"}}, std::bind(RefundSlot, 50, _1), {{kBytesDownloaded, "150"}}},
        // A refund never goes below 0, nor raises a total already below it.
        ChangeCase{"refund past 0", {{kBytesDownloaded, "200"}}, std::bind(RefundSlot, 300, _1), {{kBytesDownloaded, "0"}}},
        ChangeCase{"refund from below 0", {{kBytesDownloaded, "-5"}}, std::bind(RefundSlot, 1, _1), {{kBytesDownloaded, "-5"}}},
        ChangeCase{"refund of the whole range", {{kBytesDownloaded, kMin}}, std::bind(RefundSlot, 1, _1), {{kBytesDownloaded, kMin}}},
        // A negative refund raises the total.
        ChangeCase{"negative refund", {{kBytesDownloaded, "200"}}, std::bind(RefundSlot, -50, _1), {{kBytesDownloaded, "250"}}},
        ChangeCase{"negative refund past the range", {{kBytesDownloaded, kMax}}, std::bind(RefundSlot, -1, _1), {{kBytesDownloaded, kMax}}},
        // An account's refund names no connection: none tells of it.
        ChangeCase{"account refund", {{kBytesDownloaded, "200"}}, std::bind(RefundAccount, 50, _1), {{kBytesDownloaded, "150"}}, 0},
        ChangeCase{"account refund past 0", {{kBytesDownloaded, "200"}}, std::bind(RefundAccount, 300, _1), {{kBytesDownloaded, "0"}}, 0},
        ChangeCase{"negative account refund", {{kBytesDownloaded, "200"}}, std::bind(RefundAccount, -50, _1), {{kBytesDownloaded, "250"}}, 0},
        ChangeCase{"credit", {{kBytesUploaded, "5"}}, std::bind(Credit, 10, _1), {{kBytesUploaded, "15"}}},
        ChangeCase{"first credit", {}, std::bind(Credit, 10, _1), {{kBytesUploaded, "10"}}},
        ChangeCase{"credit past the range", {{kBytesUploaded, kMax}}, std::bind(Credit, 1, _1), {{kBytesUploaded, kMax}}},
        ChangeCase{"ratio 0", {{kUseQuotas, "1"}, {kBytesRatio, "2"}}, std::bind(SetRatio, 0, _1), {{kBytesRatio, "0"}, {kUseQuotas, "0"}}},
        ChangeCase{"ratio 3", {}, std::bind(SetRatio, 3, _1), {{kBytesRatio, "3"}, {kUseQuotas, "1"}}},
        ChangeCase{"ratio -1", {}, std::bind(SetRatio, -1, _1), {{kBytesRatio, "-1"}, {kUseQuotas, "1"}}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return LabelName(info.param.label); });

TEST_F(CreditsTest, AnAccountRefundAsksForTheAccountsReload) {
    WriteAccount(kLogin, {{kBytesDownloaded, "10"}});
    UCreditsManager::RefundAccount("", kLogin, 4);
    const std::vector<std::string> requests = KernelRequests();
    UReloadManager::TakeRequest("account");
    EXPECT_EQ(std::vector<std::string>{"account"}, requests);
    EXPECT_EQ("6", FileValue(kLogin, kBytesDownloaded));
    EXPECT_THROW(UCreditsManager::RefundAccount("", "nobody", 4), UAccountManager::no_such_account_error);
    EXPECT_TRUE(KernelRequests().empty());
}

// Connections of one account draw on one quota: what one downloads or
// uploads counts for the other at once, in its entry too.
TEST_F(CreditsTest, TwoConnectionsOfOneAccountShareOneQuota) {
    WriteAccount(kLogin, {{kUseQuotas, "1"}, {kBytesRatio, "1"}, {kBytesUploaded, "100"}});
    const std::uint32_t first = Connect(kLogin);
    const std::uint32_t second = Connect(kLogin);
    UCreditsManager::ChargeDownload(first, 80);
    EXPECT_THROW(UCreditsManager::ChargeDownload(second, 80), UCreditsManager::not_enough_credits);
    EXPECT_EQ("80", Value(kLogin, kBytesDownloaded, {first, second}));
    UCreditsManager::Credit(second, 60);
    EXPECT_EQ("160", Value(kLogin, kBytesUploaded, {first, second}));
    UCreditsManager::ChargeDownload(first, 80);
    UCreditsManager::RefundAccount("", kLogin, 30);
    UReloadManager::TakeRequest("account");
    EXPECT_EQ("130", Value(kLogin, kBytesDownloaded, {first, second}));
    UCreditsManager::SetRatio(second, 0);
    EXPECT_EQ("0", Value(kLogin, kUseQuotas, {first, second}));
}

// Many connections of one account (guests): a transfer tells every user of
// the one who transferred, and of no other connection of the account,
// though every entry takes the account's new counters.
TEST_F(CreditsTest, AChargeOrCreditTellsOfTheTransferringConnectionAlone) {
    WriteAccount(kLogin, {});
    const std::vector<std::uint32_t> all{Connect(kLogin), Connect(kLogin), Connect(kLogin)};
    UCreditsManager::ChargeDownload(all[1], 80);
    UCreditsManager::Credit(all[2], 60);
    std::vector<std::uint32_t> about;
    for (const CSlotMessage& message : clients_.Take()) about.push_back(message.param);
    EXPECT_EQ((std::vector<std::uint32_t>{all[1], all[2]}), about);
    EXPECT_EQ("80", Value(kLogin, kBytesDownloaded, all));
    EXPECT_EQ("60", Value(kLogin, kBytesUploaded, all));
}

// Stands for the user list's Tcl commands, which take the users lock on the
// kernel thread.
int TouchUserList(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
    UUserlist::GetUserIDList();
    return TCL_OK;
}

// Charges and credits of two connections on threads of their own, on an
// account with scripts and hooks, while another thread opens the same
// account (its hooks run on the kernel thread) and the kernel thread runs
// Tcl that takes the users lock: nothing deadlocks, no change is lost, and
// the quota holds across both connections.
TEST_F(CreditsTest, ConcurrentChangesOfOneAccountLoseNothingAndNeverWaitForTheKernel) {
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "credits_touch_userlist", &TouchUserList, nullptr,
                         nullptr);
    const std::uint32_t first = Connect(fixture::kScripted);
    const std::uint32_t second = Connect(fixture::kScripted);
    UCreditsManager::SetRatio(first, 1);
    UCreditsManager::Credit(first, 100);
    constexpr int kRounds = 40;
    std::atomic<int> charged{0};
    std::atomic<int> refused{0};
    auto charging = [&](std::uint32_t user) {
        return [&, user] {
            for (int n = 0; n < kRounds; ++n) {
                try {
                    UCreditsManager::ChargeDownload(user, 3);
                    ++charged;
                } catch (const UCreditsManager::not_enough_credits&) {
                    ++refused;
                }
                UCreditsManager::Credit(user, 1);
            }
        };
    };
    std::atomic<int> opened{0};
    quortest::RunWithKernelLoop({charging(first), charging(second), [&] {
                                     for (int n = 0; n < 10; ++n)
                                         if (UUserlist::GetAccount(second).GetAttribute("hooked", "") == "1") ++opened;
                                 },
                                 [] {
                                     for (int n = 0; n < 20; ++n) UKernel::EvalTcl("credits_touch_userlist");
                                 },
                                 [&] {
                                     // A caller that holds the users lock, as the text commands do.
                                     CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
                                     UCreditsManager::Credit(second, 0);
                                 }});
    EXPECT_EQ(10, opened.load());
    EXPECT_EQ(2 * kRounds, charged + refused);
    EXPECT_EQ(std::to_string(100 + 2 * kRounds), Value(fixture::kScripted, kBytesUploaded, {first, second}));
    EXPECT_EQ(std::to_string(3 * charged), Value(fixture::kScripted, kBytesDownloaded, {first, second}));
    EXPECT_LE(3 * charged, 100 + 2 * kRounds);
}

// The account file is written without the users lock, which every login,
// list and chat line takes; the entries still end as the file has them
// when a later change reaches them first: here the credit's thread waits
// for the users lock after its write while the charge, by the lock's
// holder (as a text command), is written and reaches the entries.
TEST_F(CreditsTest, ChangesWriteTheFileWithoutTheUsersLockAndEntriesEndAsTheFileHasThem) {
    WriteAccount(kLogin, {});
    const std::uint32_t first = Connect(kLogin);
    const std::uint32_t second = Connect(kLogin);
    // Read as the server reads it: a read of the file's own while it is
    // replaced would make the write fail.
    auto counter = [](const char* name) { return UAccountManager::GetAccount("", kLogin).GetAttribute(name, ""); };
    for (int round = 1; round <= 3 && !HasFailure(); ++round) {
        std::thread credit;
        {
            CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
            credit = std::thread([&] {
                try {
                    UCreditsManager::Credit(first, 1);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                }
            });
            const std::string count = std::to_string(round);
            EXPECT_TRUE(quortest::WaitUntil([&] { return counter(kBytesUploaded) == count; }, std::chrono::seconds(10)))
                << "round " << round << ": the file waited for the users lock";
            UCreditsManager::ChargeDownload(second, 1);
        }
        credit.join();
        EXPECT_EQ(std::to_string(round), Value(kLogin, kBytesUploaded, {first, second})) << "round " << round;
        EXPECT_EQ(std::to_string(round), Value(kLogin, kBytesDownloaded, {first, second})) << "round " << round;
    }
}

// Changes of one account all written while they wait for the users lock,
// as under load: whichever comes to the entries first, they end as the file
// has them, and each change tells of its own connection.
TEST_F(CreditsTest, ChangesWaitingTogetherForTheUsersLockLeaveTheEntriesAsTheFileHasThem) {
    WriteAccount(kLogin, {});
    const std::vector<std::uint32_t> entries = {Connect(kLogin), Connect(kLogin), Connect(kLogin)};
    auto counter = [](const char* name) { return UAccountManager::GetAccount("", kLogin).GetAttribute(name, ""); };
    std::vector<std::thread> changes;
    {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        for (std::size_t n = 0; n < entries.size(); ++n) {
            changes.emplace_back([&, n] {
                try {
                    UCreditsManager::Credit(entries[n], 1);
                    UCreditsManager::ChargeDownload(entries[n], 2);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                }
            });
            // One at a time, so that each waits for the lock after its write.
            const std::string count = std::to_string(n + 1);
            ASSERT_TRUE(quortest::WaitUntil([&] { return counter(kBytesUploaded) == count; }, std::chrono::seconds(10)));
        }
    }
    for (std::thread& change : changes) change.join();
    EXPECT_EQ("3", Value(kLogin, kBytesUploaded, entries));
    EXPECT_EQ("6", Value(kLogin, kBytesDownloaded, entries));
    EXPECT_EQ(6u, ChangesSent());
}

TEST_F(CreditsTest, AFailedWriteIsReportedAndLeavesFileAndEntriesAsTheyWere) {
    WriteAccount(kLogin, {{kBytesUploaded, "5"}});
    const std::uint32_t first = Connect(kLogin);
    const std::uint32_t second = Connect(kLogin);
    const std::string before = quortest::ReadFileBytes(File(kLogin));
    _mkdir((File(kLogin) + ".tmp").c_str());  // the temporary file cannot be made
    EXPECT_THROW(UCreditsManager::Credit(first, 10), std::runtime_error);
    EXPECT_THROW(UCreditsManager::ChargeDownload(second, 10), std::runtime_error);
    _rmdir((File(kLogin) + ".tmp").c_str());
    EXPECT_EQ(before, quortest::ReadFileBytes(File(kLogin)));
    EXPECT_EQ("5", Value(kLogin, kBytesUploaded, {first, second}));
    EXPECT_EQ("", UUserlist::GetAttribute(first, kBytesDownloaded));
    EXPECT_EQ(0u, ChangesSent());
}

TEST_F(CreditsTest, AUserWithoutAnAccountFileOrNotConnectedChangesNothing) {
    WriteAccount(kLogin, {{kBytesUploaded, "5"}});
    const std::uint32_t user = Connect(kLogin);
    std::remove(File(kLogin).c_str());
    EXPECT_THROW(UCreditsManager::Credit(user, 10), UAccountManager::no_such_account_error);
    EXPECT_THROW(UCreditsManager::SetRatio(user, 2), UAccountManager::no_such_account_error);
    EXPECT_EQ("5", UUserlist::GetAttribute(user, kBytesUploaded));
    EXPECT_EQ("", UUserlist::GetAttribute(user, kBytesRatio));
    EXPECT_THROW(UCreditsManager::ChargeDownload(0x7fff, 1), std::logic_error);
    EXPECT_THROW(UCreditsManager::SetRatio(0x7fff, 1), std::logic_error);
    EXPECT_EQ(0u, ChangesSent());
}

}  // namespace
