#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/core/ReloadTcl.h"
#include "kernel/slots/SlotManager.h"
#include "services/UserArrival.h"
#include "services/Userlist.h"
#include "tcl/TclBindManager.h"
#include "tcl/TclCommands.h"
#include "tcl/TclSlots.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/KernelGroupFixture.h"

namespace {

using quortest::KernelGroupTest;

constexpr std::uint32_t kTest = MakeFourCharCode("tsts");

bool SlotExists(std::uint32_t slotID) { return USlotManager::GetSlots().count(slotID) != 0; }

std::size_t SlotsOfType(std::uint32_t type) {
    std::size_t count = 0;
    for (const auto& slot : USlotManager::GetSlots())
        if (slot.second->GetType() == type) ++count;
    return count;
}

class TclSlotsTest : public KernelGroupTest {
protected:
    void SetUp() override {
        KernelGroupTest::SetUp();
        // Each call's words as the callback saw them, and a description of
        // each word: its length and its characters' codes.
        Outcome(
            "set ::calls {}\n"
            "proc record {args} { lappend ::calls [info level 0] }\n"
            "proc describe {args} {\n"
            "  set words {}\n"
            "  foreach word $args { lappend words [string length $word] [scan $word [string repeat %c [string length $word]]] }\n"
            "  lappend ::calls $words\n"
            "}");
        // A script's messages are posted by the script itself: queued while
        // the delivery thread waits for the kernel, so all are in one pass.
        Outcome("proc post {id code param messages} { foreach m $messages { ::vek::sendmsg {*}$m } }");
    }
    std::string Calls() { return Outcome("set ::calls"); }
};

TEST_F(TclSlotsTest, TheCallbackGetsItsWordsThenSlotCodeParamAndData) {
    USlotManager::SetNextIDForTesting(12);
    Outcome("proc myproc {args} { lappend ::calls [info level 0] }");
    ASSERT_EQ("12", Outcome("::vek::createslot tsts {myproc main}"));
    const std::uint32_t described = StringTo<std::uint32_t>(Outcome("::vek::createslot tsts describe"));

    struct Case {
        CSlotMessage message;
        const char* call;
    };
    const std::vector<Case> cases = {
        {CSlotMessage(MakeFourCharCode("join"), 0, "a b"), "myproc main 12 join 0 {a b}"},
        {CSlotMessage(MakeFourCharCode("chat"), 7, "{x} \"q\" ;y [z] $w"),
         "myproc main 12 chat 7 {{x} \"q\" ;y [z] $w}"},
        {CSlotMessage(MakeFourCharCode("chat"), 4294967295u, ""), "myproc main 12 chat 4294967295 {}"},
        {CSlotMessage(MakeFourCharCode("ab  "), 1, "x}"), "myproc main 12 {ab  } 1 x\\}"},
    };
    const std::string failure = RunKernelWhile([&] {
        for (const Case& c : cases) USlotManager::SendMessage(12, c.message);
        // A zero byte in the code and in the data stays in its place.
        USlotManager::SendMessage(described, CSlotMessage(0x61006263, 0, std::string("p\0q", 3)));
        if (!WaitUntil("[llength $::calls] == 5")) throw std::runtime_error("not delivered: " + Calls());
    });
    EXPECT_EQ("", failure);
    // Each slot's messages come in their order; a pass may begin between
    // the posts, so the other slot's call may come anywhere among them.
    Outcome("set ::mine [lsearch -all -inline -glob $::calls {myproc *}]");
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(cases[index].call, Outcome("lindex $::mine " + std::to_string(index)));
    EXPECT_EQ("4 {97 0 98 99} 1 48 3 {112 0 113}",
              Outcome("lrange [lsearch -inline -not -glob $::calls {myproc *}] 2 end"));
}

TEST_F(TclSlotsTest, OnePassDeliversEachSlotInQueueOrderLowerIDFirst) {
    const std::string low = Outcome("::vek::createslot tsts {record low}");
    const std::string high = Outcome("::vek::createslot tsts {record high}");
    const std::string starter = Outcome("::vek::createslot tsts {post}");
    const std::string failure = RunKernelWhile([&] {
        // The starter's callback queues the rest while the delivery thread waits for it.
        USlotManager::SendMessage(StringTo<std::uint32_t>(starter),
                                  CSlotMessage(MakeFourCharCode("go  "), 0,
                                               "{" + high + " hi_1 0 x} {" + low + " lo_1 0 x} {" +
                                                   low + " lo_2 0 x} {" + low + " lo_3 0 x}"));
        if (!WaitUntil("[llength $::calls] == 4")) throw std::runtime_error("not delivered: " + Calls());
    });
    EXPECT_EQ("", failure);
    EXPECT_EQ("{record low " + low + " lo_1 0 x} {record low " + low + " lo_2 0 x} {record low " +
                  low + " lo_3 0 x} {record high " + high + " hi_1 0 x}",
              Calls());
}

TEST_F(TclSlotsTest, ACallbackThatDeletesItsSlotGetsTheRestOfItsPassAndNothingAfter) {
    Outcome(
        "proc leave {id code param data} {\n"
        "  lappend ::calls $code\n"
        "  if {$code eq {bye }} { ::vek::deleteslot $id }\n"
        "  if {$code eq {err }} { error {callback failed} }\n"
        "}");
    const std::string slot = Outcome("::vek::createslot tsts leave");
    const std::string starter = Outcome("::vek::createslot tsts post");
    const std::string failure = RunKernelWhile([&] {
        USlotManager::SendMessage(
            StringTo<std::uint32_t>(starter),
            CSlotMessage(MakeFourCharCode("go  "), 0,
                         "{" + slot + " err 0 x} {" + slot + " bye 0 x} {" + slot + " more 0 x}"));
        if (!WaitUntil("[llength $::calls] == 3")) throw std::runtime_error("not delivered: " + Calls());
    });
    EXPECT_EQ("", failure);
    EXPECT_EQ("{err } {bye } more", Calls());
    EXPECT_FALSE(SlotExists(StringTo<std::uint32_t>(slot)));
    EXPECT_EQ("Slot ID not found in the list of Tcl slots", Outcome("::vek::deleteslot " + slot));
}

TEST_F(TclSlotsTest, ABadCallbackOrIDChangesNothing) {
    const std::string before = Outcome("::vek::getslotids");
    EXPECT_EQ("Can't get list length", Outcome("::vek::createslot tsts \"record \\{main\""));
    EXPECT_EQ("Can't get list length", Outcome("::vek::createslot tsts \"a {b}c\""));
    EXPECT_EQ(before, Outcome("::vek::getslotids"));
    EXPECT_EQ("Slot ID not found in the list of Tcl slots", Outcome("::vek::deleteslot 0"));
    EXPECT_EQ("Slot ID not found in the list of Tcl slots", Outcome("::vek::deleteslot abc"));
    EXPECT_EQ(before, Outcome("::vek::getslotids"));
    EXPECT_TRUE(SlotExists(USlotManager::kKernelSlotID));

    // A slot of the server's own is no Tcl slot.
    quortest::SlotProbe probe(kTest);
    EXPECT_EQ("Slot ID not found in the list of Tcl slots",
              Outcome("::vek::deleteslot " + std::to_string(probe.ID())));
    EXPECT_TRUE(SlotExists(probe.ID()));
}

// The kernel waits on a Tcl slot while the delivery thread would wait on the
// kernel: the command is let go before the callback runs, so the sender
// hears 'fail' at once.
TEST_F(TclSlotsTest, WaitingForATclSlotOnTheKernelThreadEndsAtOnce) {
    const std::string slot = Outcome("::vek::createslot tsts {record waited}");
    // Dropped, not timed out.
    EXPECT_EQ("1717660012 0 {The message was dropped without a reply}",
              Outcome("::vek::sendmsgwait " + slot + " asks 3 data"));
    const std::string failure = RunKernelWhile([&] {
        if (!WaitUntil("[llength $::calls] == 1")) throw std::runtime_error("not delivered");
    });
    EXPECT_EQ("", failure);
    EXPECT_EQ("{record waited " + slot + " asks 3 data}", Calls());
}

TEST_F(TclSlotsTest, DeletingAllGoesPastASlotAlreadyGoneAndRemovesClients) {
    const std::uint32_t gone = StringTo<std::uint32_t>(Outcome("::vek::createslot tsts record"));
    const std::uint32_t client = StringTo<std::uint32_t>(Outcome("::vek::createslot cli- record"));
    const std::uint32_t plain = StringTo<std::uint32_t>(Outcome("::vek::createslot tsts record"));
    ASSERT_EQ("", Outcome("::vek::makeslotclient " + std::to_string(client) + " name=bot {}"));
    USlotManager::DeleteSlot(gone);  // behind the table's back

    EXPECT_EQ("", Outcome("::vek::deleteallslots"));
    EXPECT_FALSE(SlotExists(client));
    EXPECT_FALSE(SlotExists(plain));
    {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        EXPECT_FALSE(UUserlist::Exists(client));
    }
    for (const std::uint32_t slot : {gone, client, plain})
        EXPECT_EQ("Slot ID not found in the list of Tcl slots",
                  Outcome("::vek::deleteslot " + std::to_string(slot)));
}

// Bindings and Tcl slots go with the interpreter, also when the command set
// could not be installed whole.
TEST_F(TclSlotsTest, AFreshInterpreterKeepsNoBindingsAndNoTclSlots) {
    const std::uint32_t slot = StringTo<std::uint32_t>(Outcome("::vek::createslot tsts record"));
    UTclBindManager::Bind("pub", "!hi", "record");
    EXPECT_THROW(PrepareTclInterpWith(UKernel::GetInterp(),
                                      [](UTcl::CInterp&) { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_FALSE(SlotExists(slot));
    EXPECT_TRUE(UTclBindManager::GetBindingTypes().empty());

    // The reloader as the program composes it.
    static const bool hooked =
        (UKernel::GetProgramHooks().prepareInterp.Add(&PrepareTclInterp), true);
    (void)hooked;
    UTclCommandsKernel::Register(UKernel::GetInterp());
    const std::uint32_t old = StringTo<std::uint32_t>(Outcome("::vek::createslot tsts record"));
    UTclBindManager::Bind("pub", "!hi", "record");
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-script",
                          CXML::Attributes{{"", "set ::made [::vek::createslot tsts {record new}]\n"
                                                "set ::calls {}\n"
                                                "proc record {args} { lappend ::calls [info level 0] }"}});
    UKernel::CReloadTcl().Reload(configuration);
    EXPECT_FALSE(SlotExists(old));
    EXPECT_TRUE(UTclBindManager::GetBindingTypes().empty());
    const std::string made = Outcome("set ::made");
    ASSERT_TRUE(SlotExists(StringTo<std::uint32_t>(made)));
    const std::string failure = RunKernelWhile([&] {
        USlotManager::SendMessage(old, CSlotMessage(MakeFourCharCode("lost"), 0, ""));
        USlotManager::SendMessage(StringTo<std::uint32_t>(made), CSlotMessage(MakeFourCharCode("kept"), 0, ""));
        if (!WaitUntil("[llength $::calls] == 1")) throw std::runtime_error("not delivered");
    });
    EXPECT_EQ("", failure);
    EXPECT_EQ("{record new " + made + " kept 0 {}}", Calls());
}

TEST_F(TclSlotsTest, ATclSlotOfTheLoggedInTypeHearsUsersArrive) {
    const std::string slot = Outcome("::vek::createslot cli+ {record watcher}");
    quortest::SlotProbe newcomer(UUserlist::kSlotTypeClient);
    const std::string failure = RunKernelWhile([&] {
        UUserlist::AddUser(newcomer.ID(), UUserlist::CUser({{"name", "Ann"}}, {}));
        if (!WaitUntil("[llength $::calls] == 1")) throw std::runtime_error("not delivered");
    });
    {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        UUserlist::EraseUser(newcomer.ID());
    }
    EXPECT_EQ("", failure);
    EXPECT_EQ("join " + std::to_string(newcomer.ID()), Outcome("lrange [lindex $::calls 0] 3 4"));
}

// Callbacks create, delete, message and enlist slots while other threads
// post to them and hold the users lock: nothing waits for ever, and a
// deletion of all leaves no Tcl slot and no user behind. Two slots that no
// callback deletes hear every message of the posters that send to both
// types: with only slots the churn deletes, a slow first pass can delete
// all those posted to, queues and all, and the callbacks' own messages
// then die out.
TEST_F(TclSlotsTest, CallbacksChangeTheSlotsWhileOtherThreadsPost) {
    Outcome(
        "set ::live {}; set ::turns 0; set ::clients {}; set ::stop 0\n"
        "proc churn {id code param data} {\n"
        "  if {$::stop} return\n"
        "  incr ::turns\n"
        "  switch [expr {$::turns % 5}] {\n"
        "    0 { if {[llength $::live] < 8} { lappend ::live [::vek::createslot tstr churn] } }\n"
        "    1 { if {[llength $::live] > 2} {\n"
        "          set victim [lindex $::live 0]; set ::live [lrange $::live 1 end]\n"
        "          catch {::vek::deleteslot $victim} } }\n"
        "    2 { ::vek::sendmsg [lindex $::live end] ping $::turns x }\n"
        "    3 { if {$id ni $::clients} { lappend ::clients $id\n"
        "          catch {::vek::makeslotclient $id name=c$id {}} } }\n"
        "    4 { if {$::turns < 500} { ::vek::bcastmsgtotype tstr echo 0 {} } }\n"
        "  }\n"
        "}\n"
        "for {set i 0} {$i < 2} {incr i} { ::vek::createslot tstr churn }\n"
        "for {set i 0} {$i < 4} {incr i} { lappend ::live [::vek::createslot tstr churn] }");
    const std::string failure = RunKernelWhile([&] {
        std::vector<std::thread> posters;
        for (int poster = 0; poster < 3; ++poster) {
            posters.emplace_back([poster] {
                for (std::uint32_t round = 0; round < 150; ++round) {
                    const CSlotMessage message(MakeFourCharCode("post"), round, std::to_string(poster));
                    if (poster == 0) {
                        // As a connection announces under the users lock.
                        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
                        USlotManager::BroadcastMessageToType(MakeFourCharCode("tstr"), message);
                    } else {
                        USlotManager::BroadcastMessageToType(MakeFourCharCode("tstr"), message);
                        USlotManager::BroadcastMessageToType(UUserlist::kSlotTypeLoggedIn, message);
                    }
                }
            });
        }
        for (std::thread& poster : posters) poster.join();
        if (!WaitUntil("$::turns >= 100")) throw std::runtime_error("too few deliveries");
        UKernel::EvalTcl("set ::stop 1; ::vek::deleteallslots");
    });
    Flush();
    EXPECT_EQ("", failure);
    EXPECT_EQ(0u, SlotsOfType(MakeFourCharCode("tstr")));
    EXPECT_EQ(0u, SlotsOfType(UTclSlots::kSlotTypePending));
    EXPECT_NE("", Outcome("set ::clients"));
    const std::string clients = Outcome("set ::clients");
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    for (const std::uint32_t id : UUserlist::GetUserIDList())
        EXPECT_EQ(std::string::npos, (" " + clients + " ").find(" " + std::to_string(id) + " ")) << id;
}

}  // namespace
