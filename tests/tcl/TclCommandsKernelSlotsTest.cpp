/*
 * Tests the kernel commands that work on slots, messages, clients, statistics, folders, bans and
 * transfers, by running scripts and comparing their result or error text. Probe slots stand in for
 * real owners: they have an ID and a type in the slot table and collect what is sent to them.
 * Scripts normally run on the test's own thread. Where an answer must come from the kernel loop,
 * RunKernelWhile lets a second thread ask while the loop runs. Numbers given in scripts follow one
 * rule throughout: no number reads as 0, and a value past 32 bits becomes 4294967295, the ID that
 * is refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/log/Check.h"
#include "kernel/platform/FileServices.h"
#include "kernel/slots/SlotManager.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "services/Statistics.h"
#include "services/UserArrival.h"
#include "services/Userlist.h"
#include "tcl/TclCommandsKernel.h"
#include "tcl/TclCommandsKernelSlots.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/KernelGroupFixture.h"

namespace {

using quortest::KernelGroupTest;

struct Case {
    std::string script;
    std::string expected;  // the result, or the error's message
};

class TclCommandsKernelSlotsTest : public KernelGroupTest {
protected:
    // Runs the rows in order, so a row may rely on the state left by those before it.
    static void ExpectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(c.expected, Outcome(c.script)) << c.script;
    }
    static std::string Text(std::uint32_t number) { return std::to_string(number); }
};

// A type is four characters padded with blanks, so scripts can write ab for it.
constexpr std::uint32_t kProbeType = MakeFourCharCode("ab  ");

TEST_F(TclCommandsKernelSlotsTest, TheSlotTableAndItsTypes) {
    quortest::SlotProbe probe(kProbeType);
    // An open brace and a quote in a type would break the list from getslots if the element were
    // not escaped.
    quortest::SlotProbe odd(MakeFourCharCode("{\"x "));
    const std::string id = Text(probe.ID());
    const std::string oddID = Text(odd.ID());

    // Every ID is followed by a blank, the last one too. Searching for the ID with a blank on both
    // sides therefore works at the end and does not find 1 inside 12.
    const std::string ids = Outcome("::vek::getslotids extra words");
    EXPECT_EQ(0u, ids.find("0 ")) << ids;
    EXPECT_EQ(' ', ids.back());
    EXPECT_NE(std::string::npos, ids.find(" " + id + " ")) << ids;
    // A short type is padded and a long one cut: cd becomes "cd  " and efghij becomes efgh.
    // getslottype keeps the padding that getslots drops. A number past 32 bits must not wrap
    // around, since 4294967296 would then be 0 and setslottype would change the kernel's own slot.
    // 4294967290 is a valid number that no slot has, so it gets a different error.
    ExpectCases({
        {"lindex [::vek::getslots] 0", "0 kern"},
        {"llength [lindex [::vek::getslots] 0]", "2"},
        // Trailing blanks go; braces and quotes stay one element.
        {"lsearch -inline -index 0 [::vek::getslots] " + id, id + " ab"},
        {"lindex [lsearch -inline -index 0 [::vek::getslots] " + oddID + "] 1", "{\"x"},
        {"expr {[llength [::vek::getslots]] == [llength [::vek::getslotids]]}", "1"},
        {"::vek::getslottype " + id, "ab  "},
        {"::vek::getslottype abc", "kern"},  // not a number: slot 0
        {"::vek::setslottype " + id + " cd", ""},
        {"::vek::getslottype " + id, "cd  "},
        {"::vek::setslottype " + id + " efghij", ""},
        {"::vek::getslottype " + id, "efgh"},
        {"::vek::setslottype " + id + " {}", ""},
        {"::vek::getslottype " + id, "    "},
        {"::vek::getslottype 4294967295", "1"},
        // Past 32 bits is no other slot: still the refused ID.
        {"::vek::getslottype 4294967296", "1"},
        {"::vek::getslottype 4294967297", "1"},
        {"::vek::setslottype 4294967296 xxxx", "1"},
        {"::vek::getslottype 4294967290", "No such slot ID"},
        {"::vek::setslottype 4294967290 xxxx", "No such slot ID"},
    });
    // A zero byte ends the type's text.
    USlotManager::SetSlotType(probe.ID(), 0x61006263);
    // The bytes are 61 00 62 63 in hexadecimal: the a is kept, and the b and c behind the zero are
    // not shown.
    EXPECT_EQ("a", Outcome("::vek::getslottype " + id));
    EXPECT_EQ(id + " a", Outcome("lsearch -inline -index 0 [::vek::getslots] " + id));
    // The refused calls above have not changed the kernel slot's type.
    EXPECT_EQ("kern", Outcome("::vek::getslottype 0"));
}

TEST_F(TclCommandsKernelSlotsTest, MessagesReachTheirSlots) {
    quortest::SlotProbe first(kProbeType);
    quortest::SlotProbe second(kProbeType);
    quortest::SlotProbe other(MakeFourCharCode("oth "));
    // Sending to a type or an ID that no slot has is silent, and only the reserved ID 4294967295
    // raises an error. The parameter 4294967296 arrives as 4294967295.
    ExpectCases({
        {"::vek::bcastmsg hi 7 {to all}", ""},
        {"::vek::bcastmsgtotype ab ab 4294967295 {to type}", ""},
        {"::vek::bcastmsgtotype none xx 0 {}", ""},
        {"::vek::sendmsg " + Text(second.ID()) + " one 4294967296 {a b}", ""},
        {"::vek::sendmsg 4294967290 one 0 nobody", ""},
        {"::vek::sendmsg 4294967295 one 0 refused", "1"},
        {"::vek::sendmsg " + Text(other.ID()) + " tcl 1 x", ""},
    });
    // Flattens each message to name/param/data, so one comparison covers content, order and the
    // absence of further messages. Take empties the probe, so it can be asked once.
    auto seen = [](quortest::SlotProbe& probe) {
        std::vector<std::string> texts;
        for (const CSlotMessage& message : probe.Take())
            texts.push_back(FourCharCodeToString(message.msg) + "/" + std::to_string(message.param) +
                            "/" + message.data);
        return texts;
    };
    EXPECT_EQ((std::vector<std::string>{"hi  /7/to all", "ab  /4294967295/to type"}), seen(first));
    EXPECT_EQ((std::vector<std::string>{"hi  /7/to all", "ab  /4294967295/to type",
                                        "one /4294967295/a b"}),
              seen(second));
    // The name tcl has a meaning only for the kernel slot; sent to another slot it is an ordinary
    // message.
    EXPECT_EQ((std::vector<std::string>{"hi  /7/to all", "tcl /1/x"}), seen(other));
    // The kernel slot gets its copy of the broadcast too.
    std::size_t kernelCopies = 0;
    // The kernel's queue may hold other messages, so only this broadcast is counted.
    for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
        if (command.message.msg == MakeFourCharCode("hi  ") && command.message.data == "to all")
            ++kernelCopies;
    EXPECT_EQ(1u, kernelCopies);
}

// Only the kernel answers, and only another thread can wait for it.
TEST_F(TclCommandsKernelSlotsTest, WaitingForTheKernelGivesCodeParamAndData) {
    // Set in the kernel's interpreter, so that the end of the test can tell which of the scripts
    // ran there.
    UKernel::EvalTcl("set ::touched 0");
    std::vector<std::string> replies;
    const std::string failure = RunKernelWhile([&] {
        // A Tcl interpreter may be used only by the thread that created it, so this thread makes
        // its own and registers the commands in it.
        UTcl::CInterp own;
        own.Create();
        UTclCommandsKernel::Register(own);
        for (const char* script : {
                 "::vek::sendmsgwait 0 {tcl } 0 {expr {6 * 7}}",
                 "::vek::sendmsgwait abc {tcg } 5 {set ::touched 1}",
                 "::vek::sendmsgwait 0 {tcl } 0 {error {no good}}",
                 // No object ever comes from a script: the kernel refuses.
                 "::vek::sendmsgwait 0 tclo 1 {set ::touched 2}",
                 "::vek::sendmsgwait 0 tcgo 1 {set ::touched 3}",
                 "::vek::sendmsgwait 4294967290 {tcl } 0 nobody",
                 "::vek::toquad [lindex [::vek::sendmsgwait 0 {tcl } 0 {}] 0]",
             }) {
            // An error is kept as a reply as well, so each script fills one place and the
            // comparison below stays aligned.
            try {
                own.Eval(script);
                replies.push_back(own.GetStringResult());
            } catch (const std::exception& error) {
                replies.push_back(std::string("error: ") + error.what());
            }
        }
    });
    // Checked first, because a failure on the other thread would leave the replies incomplete.
    EXPECT_EQ("", failure);
    // A reply is a list of code, param and data. 1717660012 leads the failed ones; 1869291552 is
    // the number of "ok  ", as the last script shows with toquad.
    const std::string refused = "1717660012 0 {" + std::string(kNilValueNotExpected) + "}";
    EXPECT_EQ((std::vector<std::string>{
                  "1869291552 0 42",
                  "1869291552 0 1",
                  "1717660012 0 {no good}",
                  refused,
                  refused,
                  "1717660012 0 {The message was dropped without a reply}",
                  "ok  ",
              }),
              replies);
    // The value 1 shows that the tcg script ran in the kernel's interpreter, not in the caller's,
    // and that the two refused scripts did not run at all.
    EXPECT_EQ("1", Outcome("set ::touched"));
}

TEST_F(TclCommandsKernelSlotsTest, TheKernelThreadNeverWaitsForGood) {
    // Asked of itself, at once.
    EXPECT_EQ("1717660012 0 {We're dead(locked)}", Outcome("::vek::sendmsgwait 0 {tcl } 0 {}"));
    // The refusal is also logged, once.
    EXPECT_EQ(1u, recorder().WithMessage("We're dead(locked)").size());
    // An owner that never answers: the wait ends with the time limit.
    quortest::SlotProbe silent(kProbeType);
    // The probe leaves its queue alone during the wait, so nothing answers and only the limit can
    // end it.
    EXPECT_EQ("1717660012 0 {No reply came in time}",
              Outcome("::vek::sendmsgwait " + Text(silent.ID()) + " ask 1 x"));
    // The record outlives the wait: a late answer lands nowhere.
    for (CSlotCommand& command : USlotManager::PopMessages(silent.ID()))
        command.Pulse(CSlotMessage(kMsgOk, 0, "late"));
}

// The kernel sleeps on its own thread: an evaluation another thread asks
// for meanwhile is answered once the sleep is over, by the kernel's clock.
TEST_F(TclCommandsKernelSlotsTest, SleepHoldsTheKernelLoop) {
    quortest::SlotProbe probe(kProbeType);
    std::string waited;
    const std::string failure = RunKernelWhile([&] {
        // EvalTcl comes back with the script's result, so the sleeping script needs a thread of
        // its own; this one must be free to ask for the second evaluation meanwhile.
        std::thread sleeper([&] {
            // The script notes the time, announces itself to the probe and only then sleeps.
            UKernel::EvalTcl("set ::began [clock milliseconds]; ::vek::sendmsg " + Text(probe.ID()) +
                             " sleeping 0 {}; ::vek::sleep 1");
        });
        std::vector<CSlotMessage> seen;
        // Message names are cut to four characters, so sleeping arrives as slee. Waiting for it
        // makes sure that the sleeping script already occupies the kernel when the next line asks.
        const bool asleep = probe.WaitFor(MakeFourCharCode("slee"), seen, [] {});
        waited = UKernel::EvalTcl("expr {[clock milliseconds] - $::began}");
        // Joined before the throw below, because destroying a thread that is still joinable ends
        // the program.
        sleeper.join();
        if (!asleep) throw std::runtime_error("the sleep did not begin");
    });
    EXPECT_EQ("", failure);
    // An evaluation let in during the sleep would report a few milliseconds instead of the full
    // second.
    EXPECT_GE(StringTo<long>(waited), 1000) << waited;
}

TEST_F(TclCommandsKernelSlotsTest, MakingASlotAClientNeedsTheSlot) {
    const std::uint32_t missing = 4294967290u;
    // A refused call must not leave a user behind, which the next check confirms.
    EXPECT_EQ("No such slot ID", Outcome("::vek::makeslotclient " + Text(missing) + " name=x {}"));
    {
        // Exists is asked with the user list's lock held. The block ends the lock before the next
        // script runs.
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        EXPECT_FALSE(UUserlist::Exists(missing));
    }
    // Join and part notices go to logged-in slots, so a probe of that type receives them.
    quortest::SlotProbe watcher(UUserlist::kSlotTypeLoggedIn);
    const std::string slot = Outcome("::vek::createslot cli- {list}");
    const std::uint32_t slotID = StringTo<std::uint32_t>(slot);
    // Becoming a client turns the type from cli- into cli+. The second call is accepted without an
    // error but changes nothing: the name checked below is still Robo Bot, not Other. Quotes keep
    // a value with a blank together.
    ExpectCases({
        {"::vek::makeslotclient " + slot + " {name=\"Robo Bot\" icon=5} {send-chat=yes kick=no}", ""},
        {"::vek::getslottype " + slot, "cli+"},
        {"::vek::makeslotclient " + slot + " name=Other {}", ""},
    });
    EXPECT_EQ("Robo Bot", UUserlist::GetAttribute(slotID, "name"));
    EXPECT_TRUE(UUserlist::HasPrivilege(slotID, "send-chat"));
    EXPECT_FALSE(UUserlist::HasPrivilege(slotID, "kick"));
    const std::vector<CSlotMessage> seen = watcher.Take();
    // Stops here when nothing came, since the lines below read the first message.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(UUserlist::kMsgJoin, seen[0].msg);
    EXPECT_EQ(slotID, seen[0].param);

    // Deleting the slot also takes its user off the list and tells the others.
    EXPECT_EQ("", Outcome("::vek::deleteslot " + slot));
    {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        EXPECT_FALSE(UUserlist::Exists(slotID));
    }
    // The earlier Take emptied the probe, so the single message left is the notice of the
    // deletion.
    const std::vector<CSlotMessage> parted = watcher.Take();
    ASSERT_EQ(1u, parted.size());
    EXPECT_EQ(UUserlist::kMsgPart, parted[0].msg);
}

TEST_F(TclCommandsKernelSlotsTest, StatisticsAreChangedAndSavedAtOnce) {
    // The statistics are loaded from a file without any, so the counts below start from nothing.
    quortest::WriteFileBytes("Statistics.xml", "<vek></vek>\n");
    UStatistics::Load();
    // Reads a value straight from the file, not through the service. The blank in front of the
    // name keeps a longer name with the same ending from matching. The value starts after that
    // blank, the name, the equals sign and the quote, so for tcl-up it is 6 + 3 = 9 characters on.
    auto saved = [this](const std::string& name) {
        const std::string file = quortest::ReadFileBytes(folder_.Join("Statistics.xml"));
        const std::size_t at = file.find(" " + name + "=\"");
        if (at == std::string::npos) return std::string("(not saved)");
        const std::size_t start = at + name.size() + 3;
        return file.substr(start, file.find('"', start) - start);
    };
    // Steps build on each other. tcl-up goes to 1, then to -4, and taking away -5 brings it back
    // to 1. The step x adds 0, and adding 2147483647 to 1 wraps around to the lowest 32-bit value.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"::vek::incstat tcl-up", "1"},
        {"::vek::decstat tcl-down", "-1"},
        {"::vek::incstat tcl-up -5", "-4"},
        {"::vek::decstat tcl-up -5", "1"},
        {"::vek::incstat tcl-up x", "1"},  // a step that is no number is 0
        {"::vek::setstat tcl-text {two words}", "two words"},
        {"::vek::incstat tcl-text 3", "3"},  // a value that is no number counts 0
        {"::vek::incstat tcl-up 2147483647", "-2147483648"},
    };
    for (const auto& step : steps) {
        ASSERT_EQ("", Outcome(step.first)) << step.first;
        // Takes the statistic's name, the second word, out of the step itself.
        const std::string name = Outcome("lindex {" + step.first + "} 1");
        EXPECT_EQ(step.second, Outcome("::vek::getstat " + name)) << step.first;
        // Read after every step, so a change that was saved only later would be caught.
        EXPECT_EQ(step.second, saved(name)) << step.first;
    }
    // A statistic that does not exist reads as empty and is no error. Names come sorted, so the
    // pattern can expect tcl-down, tcl-text and tcl-up side by side.
    ExpectCases({
        {"::vek::getstat no-such-statistic", ""},
        {"expr {{tcl-text} in [::vek::getstatnames]}", "1"},
        {"expr {[lsort [::vek::getstatnames]] eq [::vek::getstatnames]}", "1"},
        {"string match {*tcl-down=-1 tcl-text=3 tcl-up=-2147483648*} [::vek::getstats]", "1"},
    });
    // A value with a blank is quoted in getstats, while the plain values above are not.
    UStatistics::SetStatistic("tcl-text", "a b");
    EXPECT_NE(std::string::npos, Outcome("::vek::getstats").find("tcl-text=\"a b\""));
}

TEST_F(TclCommandsKernelSlotsTest, NativeFoldersAreListedAndDeleted) {
    quortest::TempFolder folder;
    const std::string path = folder.Path();
    quortest::WriteFileBytes(folder.Join("b.txt"), "b");
    quortest::WriteFileBytes(folder.Join(".hidden"), "h");
    UKernel::MakeDirectory(folder.Join("a dir"), 0);
    UKernel::MakeDirectory(folder.Join("empty"), 0);
    // Gives the folder some content, so deleting it below shows that a folder need not be empty.
    quortest::WriteFileBytes(folder.Join("a dir\\inner"), "i");
    // Paths contain backslashes and may contain blanks; braces keep Tcl from substituting the
    // former and splitting at the latter.
    auto quoted = [](const std::string& text) { return "{" + text + "}"; };
    // Files and folders are listed together by name, with the hidden file and without the . and ..
    // entries. Wildcards are refused, even a?dir, which would match an existing folder: a delete
    // therefore touches only the item it names.
    ExpectCases({
        {"::vek::getdiritems " + quoted(path), ".hidden {a dir} b.txt empty"},
        {"::vek::getdiritems " + quoted(folder.Join("empty")), ""},
        {"::vek::getdiritems " + quoted(folder.Join("*")),
         "Cannot use GetItemNamesFromCDirectory() on path with wildcard characters"},
        {"::vek::deleteitem " + quoted(folder.Join("a?dir")),
         "Cannot use FileOperation() on path with wildcard characters"},
        {"::vek::deleteitem " + quoted(folder.Join("a dir")), ""},
        {"::vek::deleteitem " + quoted(folder.Join("b.txt")), ""},
        {"::vek::getdiritems " + quoted(path), ".hidden empty"},
    });
    EXPECT_FALSE(quortest::PathExists(folder.Join("a dir")));
    EXPECT_FALSE(quortest::PathExists(folder.Join("b.txt")));
    // Relative to the base folder.
    UKernel::MakeDirectory(folder_.Join("here"), 0);
    // The base folder holds other items as well, so only this one is looked for.
    EXPECT_EQ("here", Outcome("lsearch -inline [::vek::getdiritems .] here"));
    EXPECT_EQ("", Outcome("::vek::deleteitem here"));
    EXPECT_FALSE(quortest::PathExists(folder_.Join("here")));
    // The system's error number.
    const std::string error = Outcome("::vek::getdiritems " + quoted(folder.Join("no such folder")));
    // The number depends on the system, so only its form is checked. With -strict an empty text
    // fails as well.
    EXPECT_EQ("1", Outcome("string is digit -strict {" + error + "}")) << error;
}

TEST_F(TclCommandsKernelSlotsTest, TwoBansNeedTwoUnbans) {
    ExpectCases({
        {"::vek::isipbanned 10.99.1.2", "0"},
        {"::vek::banip 10.99.1.2", ""},
        {"::vek::banip 10.99.1.2:5500", ""},
        {"::vek::isipbanned 10.99.1.2", "1"},
        {"::vek::unbanip 10.99.1.2", ""},
        {"::vek::isipbanned 10.99.1.2:80", "1"},
        {"::vek::unbanip 10.99.1.2", ""},
        {"::vek::isipbanned 10.99.1.2", "0"},
        {"::vek::unbanip 10.99.1.2", ""},
        {"::vek::banip 255.255.255.255", "Couldn't resolve IP"},
        {"::vek::isipbanned {}", "Could not resolve IP"},
    });
}

TEST_F(TclCommandsKernelSlotsTest, AUsersTransfers) {
    quortest::SlotProbe user(UUserlist::kSlotTypeLoggedIn);
    const std::string id = Text(user.ID());
    // The three values are the name, whether it is an upload, and the progress. Progress -1 is
    // listed as it is by gettransfers and described as (queue).
    UFileTransferPeerManager::UpdateTransfer(user.ID(), 1, {"song one.mp3", false, -1});
    UFileTransferPeerManager::UpdateTransfer(user.ID(), 2, {"up.txt", true, 42});
    // A slot without transfers gives an empty list, whether or not the slot exists; abc is read as
    // slot 0.
    ExpectCases({
        {"::vek::gettransfers " + id, "{{song one.mp3} download -1} {up.txt upload 42}"},
        {"::vek::gettransfers 4294967290", ""},
        {"::vek::gettransfers abc", ""},
        {"string match {Downloads: *(queue) song one.mp3*Uploads: *42%*up.txt} "
         "[::vek::gettransferdescs " + id + "]",
         "1"},
        {"::vek::gettransferdescs 4294967290",
         UFileTransferPeerManager::GetTransfersDescription(4294967290u)},
    });
    // The manager keeps transfers by user ID outside the fixture, so they are removed by hand.
    UFileTransferPeerManager::RemoveUserTransfers(user.ID());
}

TEST_F(TclCommandsKernelSlotsTest, TooFewWordsGiveTheUsage) {
    struct Usage {
        const char* command;
        const char* usage;
        int required;
    };
    // required is the smallest number of words a command accepts; optional ones, written between
    // question marks, do not count.
    const std::vector<Usage> usages = {
        {"getslottype", "slotid", 1},
        {"setslottype", "slotid type", 2},
        {"bcastmsg", "msg param data", 3},
        {"bcastmsgtotype", "type msg param data", 4},
        {"sendmsg", "slotid msg param data", 4},
        {"sendmsgwait", "slotid msg param data", 4},
        {"getdiritems", "path", 1},
        {"deleteitem", "item", 1},
        {"createslot", "type prefix", 2},
        {"deleteslot", "slotid", 1},
        {"makeslotclient", "slotid attrs privs", 3},
        {"banip", "ip", 1},
        {"unbanip", "ip", 1},
        {"isipbanned", "ip", 1},
        {"gettransfers", "slotid", 1},
        {"gettransferdescs", "slotid", 1},
        {"getstat", "name", 1},
        {"incstat", "name ?n?", 1},
        {"decstat", "name ?n?", 1},
        {"setstat", "name value", 2},
    };
    for (const Usage& usage : usages) {
        const std::string command = std::string("::vek::") + usage.command;
        std::string script = command;
        // Starts at 1 to give one word too few: sendmsg needs four and gets three. The words name
        // no slot, so the usage also shows that the count is checked before any ID is looked up.
        for (int word = 1; word < usage.required; ++word) script += " 4294967290";
        EXPECT_EQ("wrong # args: should be \"" + command + " " + usage.usage + "\"", Outcome(script))
            << script;
    }
    // Those without a usage take any words.
    ExpectCases({
        {"llength [::vek::getslots a b c]", Outcome("llength [::vek::getslots]")},
        {"::vek::deleteallslots x y", ""},
        {"::vek::getstatnames x", Outcome("::vek::getstatnames")},
    });
}

}  // namespace
