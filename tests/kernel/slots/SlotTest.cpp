/*
 * Exercises the slot table and its queues: how IDs are handed out, posts and broadcasts, when an
 * owner is woken, replies to waiting senders, and deletion with work outstanding. Slots get either
 * an event waker, for owners that really block on a thread, or a counting waker, where the test
 * thread plays the owner and checks the number of wakes. The table, its ID counter and the kernel
 * slot are shared by the tests of one process, so slots are deleted again and the kernel queue is
 * emptied before it is checked. Owners wait without limit, so a lost wake shows as a hang, which
 * bounded waits on futures turn into a failure and an immediate exit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel/StderrSink.h"
#include "tests/support/LogRecorder.h"
#include "kernel/slots/Slot.h"
#include "platform/win32/EventSlotWaker.h"
#include "platform/win32/KernelWin32.h"

namespace {

// Codes of the subsystems above the kernel, as the slots see them: plain numbers.
constexpr std::uint32_t kSlotTypeGuest = MakeFourCharCode("cli-");
constexpr std::uint32_t kSlotTypeUser = MakeFourCharCode("cli+");
constexpr std::uint32_t kSlotTypeTransfer = MakeFourCharCode("xfer");
constexpr std::uint32_t kSlotTypeTcl = MakeFourCharCode("----");
constexpr std::uint32_t kMsgBroadcast = MakeFourCharCode("bcst");
constexpr std::uint32_t kMsgChat = MakeFourCharCode("chat");
constexpr std::uint32_t kMsgNewsPost = MakeFourCharCode("post");
constexpr std::uint32_t kMsgPrivate = MakeFourCharCode("msg ");
constexpr std::uint32_t kMsgQueuePosition = MakeFourCharCode("quep");

using USlotManager::kKernelSlotID;
using USlotManager::kNoSlotID;

// Passed as the timeout of waker and command waits; it has the value of Win32's INFINITE.
constexpr std::uint32_t kForever = 0xFFFFFFFF;

// Tests may run alone or in any order, and creating a second kernel slot ends the process, so the
// table is asked first.
void EnsureKernelSlot() {
    if (USlotManager::GetSlots().count(kKernelSlotID) == 0) UKernel::Win32::InstallKernelSlot();
}

// The message texts of a popped queue.
std::vector<std::string> Texts(const std::list<CSlotCommand>& commands) {
    // The strings are copied, so the result may outlive the popped list, which callers usually
    // pass as a temporary.
    std::vector<std::string> texts;
    for (const CSlotCommand& command : commands) texts.push_back(command.message.data);
    return texts;
}

// Folds the outcome of a call into one string, so that success and failure compare alike: the
// what() of a std::exception, or "no error". Anything thrown that is not a std::exception passes
// through.
std::string ErrorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Waits a bounded time for a send-and-wait running on another thread; a
// hang would otherwise keep the test program from ever ending.
CSlotMessage Await(std::future<CSlotMessage>& reply) {
    // Reaching the limit is the failure case; a reply that is ready earlier ends the wait at once.
    // The future is used up by get(), so one future can be awaited once.
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the sender still waits";
        // Leaving normally would block: the destructor of a future made by std::async waits for
        // its task, and that task still waits for a reply. _Exit runs no destructors and ends the
        // process with code 2.
        std::_Exit(2);
    }
    return reply.get();
}

// The ID and the message are captured by value, because the caller's message is often a temporary
// that is gone before the thread runs. The future must be kept: dropping it would block until the
// reply came.
std::future<CSlotMessage> SendAndWaitOnThread(std::uint32_t slotID, const CSlotMessage& message) {
    return std::async(std::launch::async, [slotID, message] {
        return USlotManager::SendMessageAndWaitReply(slotID, message);
    });
}

// A slot with an event waker that the test itself owns.
class COwnedSlot {
public:
    // Hands the slot the address of waker_, which must be constructed by then; the order in which
    // the members are declared sees to that.
    explicit COwnedSlot(std::uint32_t type = kSlotTypeGuest)
        : id_(USlotManager::CreateSlot(type, &waker_)) {}
    ~COwnedSlot() {
        // After Delete() the ID is kNoSlotID, which DeleteSlot refuses by throwing, and an
        // exception leaving a destructor would end the process.
        if (id_ != kNoSlotID) USlotManager::DeleteSlot(id_);
    }
    std::uint32_t ID() const { return id_; }
    CEventSlotWaker& Waker() { return waker_; }
    void Delete() {
        USlotManager::DeleteSlot(id_);
        // Marks the slot as gone for the destructor. ID() returns kNoSlotID from here on, so a
        // test that needs the old number copies it before the delete.
        id_ = kNoSlotID;
    }
    // Empties the queue; the commands' waiters are answered by the drop.
    void Drain() {
        try {
            USlotManager::PopMessages(id_);
        } catch (const std::out_of_range&) {
        }
    }

private:
    // Must stay declared before id_: members are initialised in declaration order, and creating
    // the slot already takes this waker's address. On the way out the destructor body deletes the
    // slot before the waker goes.
    CEventSlotWaker waker_;
    std::uint32_t id_;
};

// A thread that owns a slot and answers every command it can with
// answer(message); an empty answer leaves the command unanswered.
class CReceiver {
public:
    using Answer = std::function<CSlotMessage(const CSlotMessage&)>;

    // The thread starts inside the initialiser list and uses slot_, answer_ and stop_ at once, so
    // thread_ has to remain the last member declared.
    explicit CReceiver(Answer answer)
        : answer_(std::move(answer)), thread_([this] { Loop(); }) {}
    ~CReceiver() {
        // The flag is set before the wake. The other way round, the loop could wake, still read
        // false, and go back into an endless wait that the join would then share.
        stop_ = true;
        slot_.Waker().Wake();
        thread_.join();
    }
    std::uint32_t ID() const { return slot_.ID(); }

private:
    // One round waits for a wake, takes the whole queue and answers what it can. A single wake may
    // stand for several commands, so the inner loop must go through all that were taken.
    void Loop() {
        while (!stop_) {
            slot_.Waker().Wait(kForever);
            // Declared inside the loop so that the list dies at the end of each round. Commands
            // without an answer are released there, which gives their senders kMsgFail; a list
            // living across rounds would keep them waiting through the next wait.
            std::list<CSlotCommand> commands;
            try {
                commands = USlotManager::PopMessages(slot_.ID());
            } catch (const std::out_of_range&) {
                // The wake from the destructor finds an empty queue and comes through here, back
                // to the check of stop_.
                continue;
            }
            for (CSlotCommand& command : commands) {
                const CSlotMessage reply = answer_(command.message);
                // A reply whose msg is 0 counts as no answer. Plain posts are passed to answer_ as
                // well but cannot be pulsed, since Pulse throws on a command that is not
                // repliable.
                if (reply.msg != 0 && command.IsRepliable()) command.Pulse(reply);
            }
        }
    }

    COwnedSlot slot_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

CSlotMessage Echo(const CSlotMessage& message) {
    if (message.msg != kMsgEval) return CSlotMessage();  // not ours: ignored
    // Each field is changed or filled in a way the sender can check: param 41 with "ping" comes
    // back as param 42 with "re: ping" and the property from=echo.
    CSlotMessage reply(kMsgOk, message.param + 1, "re: " + message.data, {{"from", "echo"}});
    return reply;
}

// Counts its wakes; the test plays the owner.
class CCountingWaker : public CSlot::CSlotWaker {
public:
    // Runs on whichever thread posts or ends a deferral, hence the atomic counter.
    void Wake() override { ++wakes_; }
    int GetWakes() const { return wakes_; }

private:
    std::atomic<int> wakes_{0};
};

TEST(SlotIDs, CountUpAndAreNotReusedUntilTheCounterWraps) {
    CEventSlotWaker waker;
    // Places the counter at a known number, so that the next IDs can be named exactly: 5000, 5001,
    // 5002.
    USlotManager::SetNextIDForTesting(5000);
    const std::uint32_t first = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    const std::uint32_t second = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    // Frees 5001 between two creations. Were freed numbers handed out again at once, the third
    // slot would get 5001 and not 5002.
    USlotManager::DeleteSlot(second);
    const std::uint32_t third = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    EXPECT_EQ(first, 5000u);
    EXPECT_EQ(second, 5001u);
    EXPECT_EQ(third, 5002u);

    // The search passes over 0xFFFFFFFF and 0 when it wraps.
    USlotManager::SetNextIDForTesting(0xFFFFFFFE);
    const std::uint32_t top = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    const std::uint32_t wrapped = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    EXPECT_EQ(top, 0xFFFFFFFEu);
    // The expected number is computed, as slots left by other tests may hold low IDs. The snapshot
    // already contains the new slot, so the walk stops either at that ID or at a free one below
    // it, which would be an error. With 1 and 2 taken, for example, it passes both and ends at 3.
    std::uint32_t lowestFree = 1;
    const auto slots = USlotManager::GetSlots();
    while (slots.count(lowestFree) && lowestFree != wrapped) ++lowestFree;
    EXPECT_EQ(wrapped, lowestFree);
    for (std::uint32_t id : {first, third, top, wrapped}) USlotManager::DeleteSlot(id);
    // Moves the counter away from the low numbers, so that later tests do not go on from just
    // after the wrap.
    USlotManager::SetNextIDForTesting(6000);
}

TEST(SlotIDs, TheNoSlotIDAndUnknownIDsAreRefused) {
    // Creating and deleting a slot yields a number that was valid once and is in use by nobody
    // now; the counter moves on and does not hand it out again during this test.
    COwnedSlot gone;
    const std::uint32_t unknown = gone.ID();
    gone.Delete();
    const CSlotMessage message(kMsgStop, "");
    struct Case {
        const char* name;
        std::function<void(std::uint32_t)> call;
        // Whether an ID without a slot makes the call throw. The two sends are false here: a post
        // to a slot that has gone is dropped quietly, since owners may leave at any moment while
        // others still post to them.
        bool unknownFails;
    };
    const Case cases[] = {
        {"DeleteSlot", [](std::uint32_t id) { USlotManager::DeleteSlot(id); }, true},
        {"SetSlotType", [](std::uint32_t id) { USlotManager::SetSlotType(id, kSlotTypeUser); }, true},
        {"GetSlotType", [](std::uint32_t id) { USlotManager::GetSlotType(id); }, true},
        {"PopMessages", [](std::uint32_t id) { USlotManager::PopMessages(id); }, true},
        {"SendMessage", [&](std::uint32_t id) { USlotManager::SendMessage(id, message); }, false},
        {"SendMessageAndWaitReply",
         [&](std::uint32_t id) { USlotManager::SendMessageAndWaitReply(id, message); }, false},
    };
    for (const Case& c : cases) {
        // The calls run twice with kNoSlotID, once for the text and once for the exception type.
        // Unlike an unknown ID, this one is refused by the sends too.
        EXPECT_EQ(ErrorText([&] { c.call(kNoSlotID); }), "1") << c.name;
        EXPECT_THROW(c.call(kNoSlotID), std::logic_error) << c.name;
        // For SendMessageAndWaitReply, "no error" also means that it returned: the dropped command
        // answers itself and the sender does not hang.
        EXPECT_EQ(ErrorText([&] { c.call(unknown); }), c.unknownFails ? "No such slot ID" : "no error")
            << c.name;
    }
}

TEST(SlotTypes, SetGetAndListWithTheSnapshot) {
    COwnedSlot slot(kSlotTypeGuest);
    EXPECT_EQ(USlotManager::GetSlotType(slot.ID()), kSlotTypeGuest);
    USlotManager::SetSlotType(slot.ID(), kSlotTypeUser);
    EXPECT_EQ(USlotManager::GetSlotType(slot.ID()), kSlotTypeUser);
    // The snapshot maps IDs to pointers to the slots themselves, so the type read through it is
    // the one set just before.
    const USlotManager::SlotMap snapshot = USlotManager::GetSlots();
    ASSERT_EQ(snapshot.count(slot.ID()), 1u);
    EXPECT_EQ(snapshot.at(slot.ID())->GetType(), kSlotTypeUser);
    // Fixes the byte layout of the codes: the first character takes the highest byte, so 'c', 'l',
    // 'i', '+' give 63, 6C, 69, 2B.
    EXPECT_EQ(MakeFourCharCode("cli+"), 0x636C692Bu);
    EXPECT_EQ(kMsgEval, 0x74636C20u);
    EXPECT_EQ(kMsgOk, 0x6F6B2020u);
}

TEST(SlotQueues, PopHandsOverEverythingInOrder) {
    COwnedSlot slot;
    for (const char* text : {"one", "two", "three"})
        USlotManager::SendMessage(slot.ID(), CSlotMessage(kMsgBroadcast, text));
    EXPECT_EQ(Texts(USlotManager::PopMessages(slot.ID())),
              (std::vector<std::string>{"one", "two", "three"}));
    // An empty queue is reported by an exception, not by an empty list, so callers of PopMessages
    // have to catch std::out_of_range for wakes that find nothing. CSlot::Take differs and returns
    // an empty result.
    EXPECT_EQ(ErrorText([&] { USlotManager::PopMessages(slot.ID()); }), "No messages in queue");
    EXPECT_THROW(USlotManager::PopMessages(slot.ID()), std::out_of_range);
}

TEST(SlotQueues, OnlyAPostToAnEmptyQueueWakesTheOwner) {
    // A type of this test's own: the broadcast reaches no other slot.
    const std::uint32_t type = MakeFourCharCode("wake");
    // Declared before the slot exists and alive until after DeleteSlot, as the slot calls it
    // through a plain pointer.
    CCountingWaker waker;
    const std::uint32_t id = USlotManager::CreateSlot(type, &waker);
    for (const char* text : {"one", "two", "three", "four"})
        USlotManager::SendMessage(id, CSlotMessage(kMsgBroadcast, text));
    USlotManager::BroadcastMessageToType(type, CSlotMessage(kMsgBroadcast, "five"));
    // Five posts, one wake: "one" met an empty queue and the other four joined it. The broadcast
    // follows the same rule as the direct sends.
    EXPECT_EQ(waker.GetWakes(), 1);
    EXPECT_EQ(USlotManager::PopMessages(id).size(), 5u);
    // The owner took the queue: the next post needs a wake of its own.
    USlotManager::SendMessage(id, CSlotMessage(kMsgBroadcast, "six"));
    EXPECT_EQ(waker.GetWakes(), 2);
    USlotManager::DeleteSlot(id);
}

TEST(SlotQueues, AnOwnerThatTakesTheWholeQueueLosesNoPost) {
    constexpr int kPosters = 4, kEach = 500;
    COwnedSlot slot;
    std::future<int> received = std::async(std::launch::async, [&] {
        int count = 0;
        // Counts commands and not wakes, because one pop may return many posts. The loop ends at 4
        // * 500 = 2000.
        while (count < kPosters * kEach) {
            // Waits without limit, so a post that slipped in between a pop and this wait without a
            // wake of its own would leave the owner here for good.
            slot.Waker().Wait(kForever);
            try {
                count += static_cast<int>(USlotManager::PopMessages(slot.ID()).size());
            } catch (const std::out_of_range&) {
                // A wake whose commands an earlier pop took.
            }
        }
        return count;
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                USlotManager::SendMessage(slot.ID(), CSlotMessage(kMsgNewsPost, ""));
        });
    for (std::thread& poster : posters) poster.join();
    if (received.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the owner still waits: a wake was lost";
        // The owner's thread still uses the slot and the locals of this test by reference, and the
        // future's destructor would wait for it, so the test cannot simply return.
        std::_Exit(2);
    }
    EXPECT_EQ(received.get(), kPosters * kEach);
}

TEST(SlotQueues, MessagesKeepTheirFields) {
    COwnedSlot slot;
    const CSlotMessage chat(kMsgChat, 7, "hello", {{"emote", "1"}});
    USlotManager::SendMessage(slot.ID(), chat);
    USlotManager::SendMessage(slot.ID(), CSlotMessage(kMsgPrivate, 9, "psst"));
    // The list must stay alive for the rest of the test, as the reference taken below points into
    // it.
    const std::list<CSlotCommand> commands = USlotManager::PopMessages(slot.ID());
    ASSERT_EQ(commands.size(), 2u);
    const CSlotMessage& first = commands.front().message;
    EXPECT_EQ(first.msg, kMsgChat);
    EXPECT_EQ(first.param, 7u);
    EXPECT_EQ(first.GetData(), "hello");
    EXPECT_EQ(first.properties, (CSlotMessage::Properties{{"emote", "1"}}));
    EXPECT_TRUE(commands.back().message.properties.empty());
    // SendMessage queues a command without the means to reply; SendMessageAndWaitReply queues one
    // that has them.
    EXPECT_FALSE(commands.front().IsRepliable());
}

TEST(SlotQueues, BroadcastsReachTheirTypesAndTheKernelSlot) {
    EnsureKernelSlot();
    COwnedSlot guest(kSlotTypeGuest), user(kSlotTypeUser), other(kSlotTypeUser);
    try {
        // Earlier tests may have left posts in the kernel's queue, which would spoil the exact
        // comparison at the end.
        USlotManager::PopMessages(kKernelSlotID);
    } catch (const std::out_of_range&) {
    }
    // The first broadcast is limited to one type and so misses the guest and the kernel slot; the
    // second names no type and reaches them all. Both user slots therefore hold "users" before
    // "all", and the others hold "all" alone.
    USlotManager::BroadcastMessageToType(kSlotTypeUser, CSlotMessage(kMsgBroadcast, "users"));
    USlotManager::BroadcastMessage(CSlotMessage(kMsgNewsPost, "all"));
    EXPECT_EQ(Texts(USlotManager::PopMessages(user.ID())),
              (std::vector<std::string>{"users", "all"}));
    EXPECT_EQ(Texts(USlotManager::PopMessages(other.ID())),
              (std::vector<std::string>{"users", "all"}));
    EXPECT_EQ(Texts(USlotManager::PopMessages(guest.ID())), (std::vector<std::string>{"all"}));
    EXPECT_EQ(Texts(USlotManager::PopMessages(kKernelSlotID)), (std::vector<std::string>{"all"}));
}

// A user's arrival goes to every user: each slot of the type takes the
// one message once, and each owner is woken once, after the posts.
TEST(SlotQueues, ABroadcastQueuesOneSharedMessageForEverySlotOfItsType) {
    const std::uint32_t type = MakeFourCharCode("bcst");
    CCountingWaker first, second, third, other;
    std::vector<std::uint32_t> ids;
    for (CCountingWaker* waker : {&first, &second, &third}) ids.push_back(USlotManager::CreateSlot(type, waker));
    const std::uint32_t elsewhere = USlotManager::CreateSlot(kSlotTypeGuest, &other);
    // Fills the middle queue beforehand, which costs that waker its one wake. The broadcast then
    // meets a queue that is not empty and adds no second one.
    USlotManager::SendMessage(ids[1], CSlotMessage(kMsgBroadcast, "before"));
    USlotManager::BroadcastMessageToType(type, CSlotMessage(kMsgChat, 9, "9 newcomer"));
    EXPECT_EQ(first.GetWakes(), 1);
    EXPECT_EQ(second.GetWakes(), 1) << "its queue held a message already";
    EXPECT_EQ(third.GetWakes(), 1);
    EXPECT_EQ(other.GetWakes(), 0);
    std::vector<const CSlotMessage*> messages;
    for (const std::uint32_t id : ids) {
        const CSlot::CTaken taken = USlotManager::FindSlot(id)->Take();
        taken.ForEach([&](const CSlotCommand& command) {
            if (command.message.msg == kMsgChat) messages.push_back(&command.message);
        });
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], messages[1]);
    EXPECT_EQ(messages[1], messages[2]);
    EXPECT_EQ(messages[0]->param, 9u);
    EXPECT_EQ(messages[0]->data, "9 newcomer");
    EXPECT_TRUE(USlotManager::FindSlot(elsewhere)->IsEmpty());
    for (const std::uint32_t id : ids) USlotManager::DeleteSlot(id);
    USlotManager::DeleteSlot(elsewhere);
}

TEST(SlotFanOut, EachListedSlotGetsTheMessageOnceAndOneWakeAfterTheSend) {
    const std::uint32_t type = MakeFourCharCode("fan ");
    CCountingWaker first, second, third;
    const std::uint32_t a = USlotManager::CreateSlot(type, &first);
    const std::uint32_t b = USlotManager::CreateSlot(type, &second);
    const std::uint32_t c = USlotManager::CreateSlot(type, &third);
    USlotManager::SendMessage(b, CSlotMessage(kMsgBroadcast, "before"));
    // Leaves an ID without a slot for the middle of the list, to show that Send skips it and goes
    // on to c. It borrows the third waker, so a wake sent for it by mistake would raise that
    // count.
    const std::uint32_t gone = USlotManager::CreateSlot(type, &third);
    USlotManager::DeleteSlot(gone);
    {
        // More slots than made ready for: the extra copies come as needed.
        USlotManager::CFanOut fanOut(CSlotMessage(kMsgChat, 3, "7 hi", {{"emote", "0"}}), 1);
        fanOut.Send({a, b, gone, c});
        // The single wake counted here is b's, from "before". The ones Send owes to a and c go out
        // when fanOut is destroyed at the closing brace.
        EXPECT_EQ(first.GetWakes() + second.GetWakes() + third.GetWakes(), 1) << "woken before the end";
    }
    EXPECT_EQ(first.GetWakes(), 1);
    EXPECT_EQ(second.GetWakes(), 1) << "its queue held a message already";
    EXPECT_EQ(third.GetWakes(), 1);
    const std::list<CSlotCommand> atA = USlotManager::PopMessages(a);
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(atA.front().message.msg, kMsgChat);
    EXPECT_EQ(atA.front().message.param, 3u);
    EXPECT_EQ(atA.front().message.data, "7 hi");
    EXPECT_EQ(atA.front().message.properties, (CSlotMessage::Properties{{"emote", "0"}}));
    // The fan-out appends behind what was queued already.
    EXPECT_EQ(Texts(USlotManager::PopMessages(b)), (std::vector<std::string>{"before", "7 hi"}));
    EXPECT_EQ(Texts(USlotManager::PopMessages(c)), (std::vector<std::string>{"7 hi"}));
    // The one ID that is never a slot is refused after the others got theirs.
    EXPECT_THROW(USlotManager::SendMessageToEach({a, kNoSlotID}, CSlotMessage(kMsgChat, "x")), std::logic_error);
    EXPECT_EQ(Texts(USlotManager::PopMessages(a)), (std::vector<std::string>{"x"}));
    for (const std::uint32_t id : {a, b, c}) USlotManager::DeleteSlot(id);
}

TEST(SlotFanOut, AnOwnerWhoseSlotWasDeletedBeforeTheWakeIsNotWoken) {
    CCountingWaker waker;
    const std::uint32_t id = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    {
        USlotManager::CFanOut fanOut(CSlotMessage(kMsgChat, "late"), 1);
        // Queues the message at once but leaves the wake owing until fanOut is destroyed. The
        // inner block puts the delete between the two.
        fanOut.Send({id});
        // The owner ends meanwhile and may free its waker now.
        USlotManager::DeleteSlot(id);
    }
    EXPECT_EQ(waker.GetWakes(), 0);
}

TEST(SlotFanOut, CopiesOfACommandShareItsMessage) {
    const CSlotCommand command(CSlotMessage(kMsgChat, 1, "shared"));
    const CSlotCommand copy(command);
    // Compares addresses and not contents: copying a command must not copy the message it carries.
    EXPECT_EQ(&copy.message, &command.message);
    EXPECT_EQ(copy.message.data, "shared");
}

// 0, 1, ... count - 1: the numbers each sender posted, in its order.
std::vector<int> Numbered(int count) {
    std::vector<int> numbers(count);
    for (int i = 0; i < count; ++i) numbers[i] = i;
    return numbers;
}

// The texts of what an owner took, oldest first.
std::vector<std::string> TakenTexts(CSlot& slot) {
    std::vector<std::string> texts;
    // The taken commands live until the end of this statement, so the texts are copied out while
    // they last. An empty queue gives an empty vector here and no exception.
    slot.Take().ForEach([&](const CSlotCommand& command) { texts.push_back(command.message.data); });
    return texts;
}

TEST(SlotSleeps, AnOwnerThatTellsItsSleepIsWokenOnlyWhileAsleep) {
    CCountingWaker waker;
    const std::uint32_t id = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    // An owner that sleeps and takes works on the slot itself and not through the table. The
    // shared pointer also keeps the slot alive after DeleteSlot, which the last part of the test
    // depends on.
    const std::shared_ptr<CSlot> slot = USlotManager::FindSlot(id);
    ASSERT_TRUE(slot);
    // From here until EndSleep the slot counts its owner as asleep, so the first post to the empty
    // queue must wake it.
    ASSERT_TRUE(slot->BeginSleep());
    USlotManager::SendMessage(id, CSlotMessage(kMsgChat, "one"));
    USlotManager::SendMessage(id, CSlotMessage(kMsgChat, "two"));
    EXPECT_EQ(waker.GetWakes(), 1) << "one wake for a sleeping owner's empty queue";
    slot->EndSleep();
    EXPECT_EQ(TakenTexts(*slot), (std::vector<std::string>{"one", "two"}));
    // At work: the owner looks at the queue again before it sleeps.
    USlotManager::SendMessage(id, CSlotMessage(kMsgChat, "three"));
    // Still 1: the owner is at work, so the post asks for no wake. The refusal of BeginSleep below
    // is what keeps "three" from being overlooked.
    EXPECT_EQ(waker.GetWakes(), 1);
    EXPECT_FALSE(slot->BeginSleep()) << "a command waits: no sleep";
    EXPECT_EQ(TakenTexts(*slot), (std::vector<std::string>{"three"}));
    EXPECT_TRUE(slot->Take().IsEmpty());
    ASSERT_TRUE(slot->BeginSleep());
    USlotManager::SendMessageToEach({id}, CSlotMessage(kMsgChat, "four"));
    EXPECT_EQ(waker.GetWakes(), 2);
    slot->EndSleep();
    USlotManager::DeleteSlot(id);
    // Once out of the table, not even a sleeping owner is woken.
    ASSERT_TRUE(slot->BeginSleep());
    // Posts to the slot directly, since a send by ID would no longer find it. The count stays at
    // 2.
    slot->Post(CSlotCommand(CSlotMessage(kMsgChat, "late")));
    EXPECT_EQ(waker.GetWakes(), 2);
}

// An owner that dozes, its wakes counted: a slot of a type of its own, and
// notices that may wait to that type.
class SlotDozes : public ::testing::Test {
protected:
    // The slot is looked up while the members are initialised, where no assertion can be made.
    // Checking it here keeps a test body from running with a null pointer.
    void SetUp() override { ASSERT_TRUE(slot); }
    // Runs before the members are destroyed, so the slot leaves the table while its waker still
    // exists.
    void TearDown() override { USlotManager::DeleteSlot(id); }
    void notice(const char* text) {
        // The urgency is passed along with the broadcast; the plain SendMessage calls in these
        // tests count as prompt. The type is this fixture's own, so no other slot hears the
        // notice.
        USlotManager::BroadcastMessageToType(type, CSlotMessage(kMsgChat, text), CSlot::EUrgency::kMayWait);
    }

    // The order of the members matters: creating the slot needs the waker's address and the type,
    // and the lookup needs the ID.
    CCountingWaker waker;
    const std::uint32_t type = MakeFourCharCode("doze");
    const std::uint32_t id = USlotManager::CreateSlot(type, &waker);
    const std::shared_ptr<CSlot> slot = USlotManager::FindSlot(id);
};

TEST_F(SlotDozes, ADozingOwnerIsWokenOnlyByWhatIsPromptAndTakesEverythingInOrder) {
    ASSERT_TRUE(slot->BeginSleep());
    notice("one");
    EXPECT_EQ(waker.GetWakes(), 1) << "an owner asleep hears the first notice at once";
    slot->EndSleep();
    const CSlot::CTaken first = slot->Take();
    EXPECT_TRUE(first.HadMayWait());

    // A doze begins only if nothing prompt is queued. In a doze the owner is left alone by
    // notices, whereas in a sleep even a notice to an empty queue wakes it.
    ASSERT_TRUE(slot->BeginDoze());
    notice("two");
    notice("three");
    EXPECT_EQ(waker.GetWakes(), 1) << "notices leave a dozing owner be";
    USlotManager::SendMessage(id, CSlotMessage(kMsgChat, "prompt"));
    // With a sleeping owner the first post to an empty queue brings the wake. A dozing one needs
    // the wake for the first prompt post, even behind the notices "two" and "three".
    EXPECT_EQ(waker.GetWakes(), 2) << "what is prompt wakes it, though the queue held notices";
    slot->EndSleep();
    EXPECT_EQ(TakenTexts(*slot), (std::vector<std::string>{"two", "three", "prompt"}));

    USlotManager::SendMessage(id, CSlotMessage(kMsgChat, "waiting"));
    EXPECT_FALSE(slot->BeginDoze()) << "a prompt command waits: no doze";
    const CSlot::CTaken prompt = slot->Take();
    // The answer is about what this take held and not about earlier ones: "waiting" was prompt, so
    // it is false although notices came before.
    EXPECT_FALSE(prompt.HadMayWait());
    notice("four");
    EXPECT_TRUE(slot->BeginDoze()) << "a notice alone lets it doze";
    slot->EndSleep();
}

// A notice's wake is asked for when its Queue finds the owner asleep, and
// may come after the owner woke for another post, took the queue and began
// to doze: that doze is left be. A prompt post deferred beside it still
// wakes the owner, once.
TEST_F(SlotDozes, ANoticesLateWakeLeavesAnOwnerThatBeganDozingSince) {
    // Plays the owner's side of the race on the test thread: it gets up, takes the queue with the
    // notice in it and begins to doze, all before the notice's postponed wake is delivered.
    const auto wakeOfAnotherPostTaken = [&] {
        slot->EndSleep();
        EXPECT_FALSE(slot->Take().IsEmpty());
        ASSERT_TRUE(slot->BeginDoze());
    };

    ASSERT_TRUE(slot->BeginSleep());
    {
        // Holds back the wake asked for by the notice until the block ends, which makes the late
        // arrival repeatable without a second thread.
        const USlotManager::CDeferredWakes deferred;
        notice("one");
        wakeOfAnotherPostTaken();
    }
    EXPECT_EQ(waker.GetWakes(), 0) << "the notice's wake ended a doze that began after it";

    // Ends the doze left over from the first part, so that the second part starts from a real
    // sleep again.
    slot->EndSleep();
    ASSERT_TRUE(slot->BeginSleep());
    {
        const USlotManager::CDeferredWakes deferred;
        notice("two");
        wakeOfAnotherPostTaken();
        USlotManager::SendMessage(id, CSlotMessage(kMsgChat, "prompt"));
    }
    // Two wakes were owing when the scope ended. The one for "two" belongs to a sleep that is
    // over, and the one for "prompt" is due because it was posted into the doze.
    EXPECT_EQ(waker.GetWakes(), 1) << "the prompt post's wake, once";
    slot->EndSleep();
    // The notice "two" is missing because the lambda took it before "prompt" was posted.
    EXPECT_EQ(TakenTexts(*slot), (std::vector<std::string>{"prompt"}));
}

// Posters number their posts (the poster in param, the number in data)
// and post each with post(message, number); the owner sleeps only when
// told it may, or dozes after a take that held notices when dozes is set,
// each without limit, so a lost wake leaves it asleep for good. What each
// poster posted, as the owner took it.
using NumberedPost = std::function<void(std::uint32_t slotID, const CSlotMessage& message, int number)>;
std::vector<std::vector<int>> PostsTakenByPoster(bool dozes, int posters, int each, const NumberedPost& post) {
    const std::uint32_t type = MakeFourCharCode("num ");
    COwnedSlot owned(type);
    const std::shared_ptr<CSlot> slot = USlotManager::FindSlot(owned.ID());
    std::future<std::vector<std::vector<int>>> received = std::async(std::launch::async, [&] {
        // Indexed by the poster's number in param, so the order is judged for each poster
        // separately; how the posters interleave is left open.
        std::vector<std::vector<int>> byPoster(posters);
        int count = 0;
        bool doze = false;
        while (count < posters * each) {
            // A false result means that a command is queued already, and the owner goes straight
            // on to take it. Waiting regardless could last for good, since a post to an owner at
            // work asks for no wake.
            if (doze ? slot->BeginDoze() : slot->BeginSleep()) owned.Waker().Wait(kForever);
            // Called after a refused sleep too, so the owner counts as at work while it takes the
            // queue. A wake that finds nothing costs one more round.
            slot->EndSleep();
            const CSlot::CTaken taken = slot->Take();
            // Chosen afresh after each take: one with notices in it leads to a doze, one without
            // leads back to the ordinary sleep.
            doze = dozes && taken.HadMayWait();
            taken.ForEach([&](const CSlotCommand& command) {
                byPoster[command.message.param].push_back(std::stoi(command.message.data));
                ++count;
            });
        }
        return byPoster;
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i) post(owned.ID(), CSlotMessage(kMsgChat, p, std::to_string(i)), i);
        });
    for (std::thread& thread : threads) thread.join();
    if (received.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the owner still sleeps: a wake was lost";
        // The sleeping thread refers to the slot and the locals here, so the frame cannot be left
        // while it runs.
        std::_Exit(2);
    }
    return received.get();
}

// Posters mix notices and prompt posts and end with a prompt one.
TEST(SlotSleeps, ADozingOwnerMissesNoPromptWake) {
    constexpr int kPosters = 4, kEach = 2000;
    const NumberedPost post = [](std::uint32_t id, const CSlotMessage& message, int i) {
        // Posts 2, 5, 8 and so on are prompt. The last one, 1999, leaves remainder 1 and would be
        // a notice, hence the second condition: a notice at the very end could lie in the queue of
        // a dozing owner with nothing left to wake it.
        if (i % 3 == 2 || i == kEach - 1)
            USlotManager::SendMessage(id, message);
        else
            USlotManager::BroadcastMessageToType(MakeFourCharCode("num "), message, CSlot::EUrgency::kMayWait);
    };
    const auto posts = PostsTakenByPoster(true, kPosters, kEach, post);
    // Compares whole sequences, so a post that is missing, doubled or out of order shows up alike.
    for (const std::vector<int>& taken : posts) EXPECT_EQ(taken, Numbered(kEach));
}

TEST(SlotSleeps, ASleepingOwnerMissesNoWakeAndEachPostersOrderHolds) {
    constexpr int kPosters = 4, kEach = 2000;
    const NumberedPost post = [](std::uint32_t id, const CSlotMessage& message, int) {
        USlotManager::SendMessage(id, message);
    };
    // Without dozes the owner uses BeginSleep alone, and all 4 * 2000 posts are prompt.
    const auto posts = PostsTakenByPoster(false, kPosters, kEach, post);
    for (const std::vector<int>& taken : posts) EXPECT_EQ(taken, Numbered(kEach));
}

TEST(SlotFanOut, EveryMemberTakesTheOneSharedMessageAndOneWhoLeavesTakesNothing) {
    const std::uint32_t type = MakeFourCharCode("fan1");
    CCountingWaker first, second, third;
    const std::uint32_t a = USlotManager::CreateSlot(type, &first);
    const std::uint32_t b = USlotManager::CreateSlot(type, &second);
    const std::uint32_t c = USlotManager::CreateSlot(type, &third);
    // The lookups come before the delete, because b's slot has to be asked for its queue after it
    // has left the table.
    const std::shared_ptr<CSlot> atA = USlotManager::FindSlot(a), atB = USlotManager::FindSlot(b),
                                 atC = USlotManager::FindSlot(c);
    {
        USlotManager::CFanOut fanOut(CSlotMessage(kMsgChat, 0, "7 hi"), 3);
        fanOut.Send({a, b, c});
        // b's owner leaves before it took the line; its wake is dropped.
        USlotManager::DeleteSlot(b);
    }
    EXPECT_EQ(second.GetWakes(), 0);
    // Deleting the slot emptied its queue, so an owner that still holds it takes nothing and sees
    // no leftover line.
    EXPECT_TRUE(atB->Take().IsEmpty());
    // Both results are kept to the end of the test. The pointers compared below refer to the
    // message they hold, and comparing addresses means something only while both are alive.
    const CSlot::CTaken takenA = atA->Take();
    const CSlot::CTaken takenC = atC->Take();
    const CSlotMessage* messageA = nullptr;
    const CSlotMessage* messageC = nullptr;
    takenA.ForEach([&](const CSlotCommand& command) { messageA = &command.message; });
    takenC.ForEach([&](const CSlotCommand& command) { messageC = &command.message; });
    ASSERT_NE(messageA, nullptr);
    EXPECT_EQ(messageA, messageC) << "one message for all members, not a copy each";
    EXPECT_EQ(messageA->data, "7 hi");
    for (const std::uint32_t id : {a, c}) USlotManager::DeleteSlot(id);
}

TEST(SlotFanOut, EachSpeakersLinesReachEveryMemberInOrderOnceEach) {
    constexpr int kSpeakers = 3, kLines = 300, kMembers = 5;
    const std::uint32_t type = MakeFourCharCode("fan2");
    // Each waker is allocated on its own, because the slots keep plain pointers to them and
    // growing a vector would move its elements.
    std::vector<std::unique_ptr<CCountingWaker>> wakers;
    std::set<std::uint32_t> members;
    for (int m = 0; m < kMembers; ++m) {
        wakers.push_back(std::make_unique<CCountingWaker>());
        members.insert(USlotManager::CreateSlot(type, wakers.back().get()));
    }
    std::vector<std::thread> speakers;
    for (int s = 0; s < kSpeakers; ++s)
        speakers.emplace_back([&, s] {
            for (int i = 0; i < kLines; ++i) {
                // One fan-out for each line; its wakes go out at the end of the iteration, before
                // the speaker starts the next line.
                USlotManager::CFanOut line(CSlotMessage(kMsgChat, s, std::to_string(i)), members.size());
                line.Send(members);
            }
        });
    // Members take their queues meanwhile, as their threads would.
    std::vector<std::vector<std::vector<int>>> got(kMembers, std::vector<std::vector<int>>(kSpeakers));
    // Runs on the test thread alone, so got needs no lock. The index m is the member's place in
    // the set, which stays the same from call to call as the set no longer changes.
    auto takeAll = [&] {
        int m = 0;
        for (const std::uint32_t id : members) {
            USlotManager::FindSlot(id)->Take().ForEach([&](const CSlotCommand& command) {
                got[m][command.message.param].push_back(std::stoi(command.message.data));
            });
            ++m;
        }
    };
    // These rounds overlap with the speakers and may cut their lines at any point; results are
    // appended, so the sequences must still join up without gaps.
    for (int round = 0; round < 50; ++round) takeAll();
    for (std::thread& speaker : speakers) speaker.join();
    // Collects what was queued after the last round. It has to follow the joins, or lines still
    // being sent would be missed.
    takeAll();
    for (int m = 0; m < kMembers; ++m)
        for (int s = 0; s < kSpeakers; ++s)
            EXPECT_EQ(got[m][s], Numbered(kLines)) << "member " << m << ", speaker " << s;
    for (const std::uint32_t id : members) USlotManager::DeleteSlot(id);
}

TEST(SlotDeferredWakes, OwnersAreWokenOnceWhenTheOutermostScopeEnds) {
    const std::uint32_t type = MakeFourCharCode("dfer");
    CCountingWaker first, second, other;
    const std::uint32_t a = USlotManager::CreateSlot(type, &first);
    const std::uint32_t b = USlotManager::CreateSlot(type, &second);
    const std::uint32_t c = USlotManager::CreateSlot(kSlotTypeGuest, &other);
    {
        // Holds back wakes for posts made on this thread. Scopes nest, and the end of the inner
        // one below delivers nothing yet.
        const USlotManager::CDeferredWakes outer;
        USlotManager::SendMessage(a, CSlotMessage(kMsgBroadcast, "one"));
        USlotManager::BroadcastMessageToType(type, CSlotMessage(kMsgBroadcast, "two"));
        {
            const USlotManager::CDeferredWakes inner;
            USlotManager::SendMessageToEach({a, b}, CSlotMessage(kMsgChat, "three"));
        }
        EXPECT_EQ(first.GetWakes() + second.GetWakes(), 0) << "woken before the outermost scope ended";
        // The owner took its queue meanwhile: the next post asks a wake again.
        EXPECT_EQ(Texts(USlotManager::PopMessages(a)), (std::vector<std::string>{"one", "two", "three"}));
        // The queue is empty again, so this post asks for a second wake of the same owner. It is
        // merged with the first, and the count is 1 after the scope.
        USlotManager::SendMessage(a, CSlotMessage(kMsgBroadcast, "four"));
        // Another thread's posts are not this scope's.
        std::thread([&] { USlotManager::SendMessage(c, CSlotMessage(kMsgBroadcast, "elsewhere")); }).join();
        // Checked while the scope is still open: the other thread has no scope of its own, so its
        // post woke the owner at once. The join makes sure the post is done.
        EXPECT_EQ(other.GetWakes(), 1);
    }
    EXPECT_EQ(first.GetWakes(), 1);
    EXPECT_EQ(second.GetWakes(), 1);
    EXPECT_EQ(Texts(USlotManager::PopMessages(a)), (std::vector<std::string>{"four"}));
    // Once the scope is gone, posts wake at once again.
    USlotManager::SendMessage(a, CSlotMessage(kMsgBroadcast, "five"));
    EXPECT_EQ(first.GetWakes(), 2);
    for (const std::uint32_t id : {a, b, c}) USlotManager::DeleteSlot(id);
}

TEST(SlotDeferredWakes, ASendAndWaitInTheScopeIsAnswered) {
    CReceiver receiver(Echo);
    const USlotManager::CDeferredWakes deferred;
    // The wait happens inside the scope, so the wake for the receiver has to go out before this
    // thread blocks; held back until the scope ended, it would leave both sides waiting. The time
    // limit turns that case into a failed check and not a hang.
    const CSlotMessage reply =
        USlotManager::SendMessageAndWaitReply(receiver.ID(), CSlotMessage(kMsgEval, 1, "ping"), 20000);
    EXPECT_EQ(reply.msg, kMsgOk);
    EXPECT_EQ(reply.data, "re: ping");
}

TEST(SlotDeferredWakes, AnOwnerWhoseSlotWasDeletedBeforeTheWakeIsNotWoken) {
    CCountingWaker waker;
    const std::uint32_t id = USlotManager::CreateSlot(kSlotTypeGuest, &waker);
    {
        const USlotManager::CDeferredWakes deferred;
        USlotManager::SendMessage(id, CSlotMessage(kMsgChat, "late"));
        // The slot goes while its wake is still owing. The waker may be freed by its owner from
        // this point on, so the end of the scope must not call it.
        USlotManager::DeleteSlot(id);
    }
    EXPECT_EQ(waker.GetWakes(), 0);
}

TEST(SlotCommands, WaitAndPulseRefuseCommandsWithoutTheirMeans) {
    // A command built straight from a message has nothing to carry a reply, so both answering and
    // waiting are refused.
    CSlotCommand plain(CSlotMessage(kMsgEval, "x"));
    EXPECT_EQ(ErrorText([&] { plain.Pulse(CSlotMessage(kMsgOk, "")); }),
              "Cannot Pulse() on a non-repliable command");
    EXPECT_EQ(ErrorText([&] { plain.Wait(0); }), "Cannot Wait() on a non-syncable command");
    EXPECT_FALSE(plain.IsRepliable());

    // Answered once only: the sender may be gone after the first answer.
    CSlotCommand command = CSlotCommand::NewRepliable(CSlotMessage(kMsgEval, "x"));
    // The copies stand for those held by a receiver; they share one reply with the sender's
    // command.
    CSlotCommand copy(command);
    CSlotCommand other(command);
    copy.Pulse(CSlotMessage(kMsgOk, 3, "first"));
    // Refused although this copy was not used before: the limit of one answer belongs to the
    // shared reply and not to the single copy.
    EXPECT_THROW(other.Pulse(CSlotMessage(kMsgOk, "second")), std::logic_error);
    ASSERT_TRUE(command.Wait(kForever));
    EXPECT_EQ(command.GetReply().data, "first");
    EXPECT_EQ(command.GetReply().param, 3u);
    // The sender's own command gave its share up to the wait.
    EXPECT_THROW(command.Pulse(CSlotMessage(kMsgOk, "own")), std::logic_error);
}

TEST(SlotCommands, ACommandLeftUnansweredAnswersFail) {
    CSlotCommand command = CSlotCommand::NewRepliable(CSlotMessage(kMsgEval, "x"));
    {
        // Goes away at once without an answer, as a command does when its receiver ignores it.
        CSlotCommand copy(command);
    }
    // The sender still holds its share: nothing is answered yet.
    EXPECT_EQ(command.GetReply().msg, 0u);
    // Once it waits, no copy is left that could answer.
    ASSERT_TRUE(command.Wait(kForever));
    EXPECT_EQ(command.GetReply().msg, kMsgFail);
    EXPECT_EQ(command.GetReply().data, kDroppedReplyText);
}

// The sender's side of a finite wait: posts a copy, waits a little, gives
// up and returns; nothing of its frame may be reached afterwards.
[[gnu::noinline]] void PostAndGiveUp(CSlot& slot, bool& timedOut) {
    CSlotCommand command = CSlotCommand::NewRepliable(CSlotMessage(kMsgEval, "slow"));
    // Queues a copy that shares the reply with the local command. The copy stays behind in the
    // slot when this frame is gone.
    slot.Post(command);
    // Nobody answers in the meantime, so the wait runs out and returns false.
    timedOut = !command.Wait(20);
}

// Answers (or drops) the queued copy with the gone sender's stack reused
// by a sentinel; true when the sentinel came through whole.
[[gnu::noinline]] bool AnswerOverASentinel(CSlot& slot, bool pulse) {
    constexpr unsigned char kSentinel = 0xA5;
    // Large enough to lie over the stack the gone sender used, and volatile so that the compiler
    // keeps the writes and the later reads.
    volatile unsigned char stack[4096];
    for (volatile unsigned char& byte : stack) byte = kSentinel;
    {
        // The list dies at the end of the inner block, before the bytes are checked, so releasing
        // the command is tested along with answering it.
        std::list<CSlotCommand> queued = slot.Pop();
        if (pulse) queued.front().Pulse(CSlotMessage(kMsgOk, "too late"));
    }
    for (const volatile unsigned char& byte : stack)
        if (byte != kSentinel) return false;
    return true;
}

TEST(SlotCommands, AnAnswerAfterTheSenderGaveUpIsHarmless) {
    CEventSlotWaker waker;
    // Made directly and not through the table: the test needs just the queue and the commands in
    // it.
    CSlot slot(kSlotTypeGuest, &waker);
    // Both ways a late answer can come about: the receiver pulses the command, or lets it go and
    // the drop answers.
    for (const bool pulse : {true, false}) {
        bool timedOut = false;
        PostAndGiveUp(slot, timedOut);
        EXPECT_TRUE(timedOut);
        EXPECT_TRUE(AnswerOverASentinel(slot, pulse)) << (pulse ? "answered" : "dropped");
    }

    // A sender that waits again after a time-out still gets the late answer.
    CSlotCommand command = CSlotCommand::NewRepliable(CSlotMessage(kMsgEval, "slow"));
    slot.Post(command);
    // A zero timeout only asks whether the answer is there. A failed wait leaves the reply empty
    // and the command usable for another wait.
    EXPECT_FALSE(command.Wait(0));
    EXPECT_EQ(command.GetReply().msg, 0u);
    slot.Pop().front().Pulse(CSlotMessage(kMsgOk, "late"));
    // The answer came between the two waits, so this one succeeds without any time to wait.
    ASSERT_TRUE(command.Wait(0));
    EXPECT_EQ(command.GetReply().data, "late");
}

TEST(SlotSendAndWait, RepliesCrossThreadsWhole) {
    CReceiver receiver(Echo);
    const CSlotMessage reply =
        USlotManager::SendMessageAndWaitReply(receiver.ID(), CSlotMessage(kMsgEval, 41, "ping"));
    EXPECT_EQ(reply.msg, kMsgOk);
    EXPECT_EQ(reply.param, 42u);
    EXPECT_EQ(reply.data, "re: ping");
    EXPECT_EQ(reply.properties, (CSlotMessage::Properties{{"from", "echo"}}));
}

TEST(SlotSendAndWait, ManySendersEachGetTheirOwnAnswer) {
    CReceiver receiver(Echo);
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 6; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Makes each of the 6 * 40 texts unique, such as "3/17", so a reply handed to the
                // wrong sender cannot pass unnoticed.
                const std::string text = std::to_string(t) + "/" + std::to_string(i);
                const CSlotMessage reply = USlotManager::SendMessageAndWaitReply(
                    receiver.ID(), CSlotMessage(kMsgEval, 0, text));
                if (reply.data != "re: " + text) ++wrong;
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SlotSendAndWait, DroppedCommandsAnswerFailInsteadOfHanging) {
    // Unknown target: the post is dropped on the spot.
    COwnedSlot gone;
    const std::uint32_t unknown = gone.ID();
    gone.Delete();
    CSlotMessage reply = USlotManager::SendMessageAndWaitReply(unknown, CSlotMessage(kMsgEval, "x"));
    EXPECT_EQ(reply.msg, kMsgFail);
    EXPECT_EQ(reply.data, kDroppedReplyText);

    // A code the receiver does not know: it lets the command go.
    CReceiver receiver(Echo);
    // Echo returns an empty message for this code, so the receiver's loop sends no answer and the
    // command is dropped at the end of its round.
    reply = USlotManager::SendMessageAndWaitReply(receiver.ID(), CSlotMessage(kMsgStop, "x"));
    EXPECT_EQ(reply.msg, kMsgFail);

    // The slot is deleted while the command waits in its queue.
    COwnedSlot silent;
    std::future<CSlotMessage> pending = SendAndWaitOnThread(silent.ID(), CSlotMessage(kMsgEval, "x"));
    silent.Waker().Wait(kForever);  // the command is queued
    // Deleting the slot drops the queued command, which releases the sender on the other thread
    // with kMsgFail.
    silent.Delete();
    reply = Await(pending);
    EXPECT_EQ(reply.msg, kMsgFail);
    EXPECT_EQ(reply.data, kDroppedReplyText);
    // The waker is untouched and still works for its owner.
    silent.Waker().Wake();
    // Returns at once thanks to the wake just above; the waker belongs to the test and not to the
    // slot that was deleted.
    silent.Waker().Wait(kForever);
}

TEST(SlotSendAndWait, TheKernelThreadDoesNotWaitForItself) {
    EnsureKernelSlot();
    // Emptied first, so that the check at the end proves that this send queued nothing.
    try {
        USlotManager::PopMessages(kKernelSlotID);
    } catch (const std::out_of_range&) {
    }
    // Catches the log from here on. The rules are cleared again below, so that later tests do not
    // keep logging into this recorder.
    quortest::LogRecorder& recorder = quortest::RecordAllLogs();
    // The calling thread would have to empty the kernel queue itself, which it cannot do while it
    // waits. The send therefore refuses at once with kMsgFail and logs the refusal.
    const CSlotMessage reply =
        USlotManager::SendMessageAndWaitReply(kKernelSlotID, CSlotMessage(kMsgEval, "set x 1"));
    EXPECT_EQ(reply.msg, kMsgFail);
    EXPECT_EQ(reply.data, "We're dead(locked)");
    const auto logged = recorder.WithMessage("We're dead(locked)");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].facility, ULog::kFacilityKernel);
    EXPECT_EQ(logged[0].level, ULog::kLevelEmerg);
    EXPECT_EQ(logged[0].source, "kernel");
    ULog::ClearRules();
    // Nothing was queued for the kernel.
    EXPECT_THROW(USlotManager::PopMessages(kKernelSlotID), std::out_of_range);
}

TEST(SlotDeletion, QueuedCommandsGoAndSnapshotsStayUsable) {
    COwnedSlot slot(kSlotTypeTransfer);
    std::future<CSlotMessage> pending = SendAndWaitOnThread(slot.ID(), CSlotMessage(kMsgEval, "x"));
    // Holds the test until the sender on the other thread has posted. Without it the slot might be
    // deleted first, and the queued case would not be reached.
    slot.Waker().Wait(kForever);  // the wake of the waiting sender's post
    USlotManager::SendMessage(slot.ID(), CSlotMessage(kMsgStop, "queued"));  // both are queued
    // Taken before the delete; the shared slots in it keep the object alive when the table lets go
    // of it.
    const USlotManager::SlotMap snapshot = USlotManager::GetSlots();
    // Copied now, since ID() no longer gives this number after Delete().
    const std::uint32_t id = slot.ID();
    slot.Delete();
    EXPECT_EQ(Await(pending).msg, kMsgFail);
    // The holder outlives the delete and still reads the type.
    ASSERT_EQ(snapshot.count(id), 1u);
    EXPECT_EQ(snapshot.at(id)->GetType(), kSlotTypeTransfer);
    EXPECT_EQ(USlotManager::GetSlots().count(id), 0u);
}

TEST(SlotDeletion, SnapshotsSurviveConcurrentDeletes) {
    std::atomic<bool> stop{false};
    // Adds and removes slots as fast as it can while the test thread walks over snapshots, so a
    // slot is often deleted while a snapshot still refers to it.
    std::thread churn([&] {
        CEventSlotWaker waker;
        while (!stop) {
            const std::uint32_t id = USlotManager::CreateSlot(kSlotTypeTcl, &waker);
            USlotManager::SendMessage(id, CSlotMessage(kMsgNewsPost, "x"));
            USlotManager::DeleteSlot(id);
        }
    });
    std::uint64_t typesRead = 0;
    // The snapshot made in the inner loop lasts until that loop ends, and with it the slots it
    // points to.
    for (int i = 0; i < 2000; ++i)
        for (const auto& [id, slot] : USlotManager::GetSlots()) typesRead += slot->GetType() != 0;
    stop = true;
    churn.join();
    // Guards against an empty pass: had no snapshot contained a slot, the loops would have proved
    // nothing.
    EXPECT_GT(typesRead, 0u);
}

TEST(SlotDeletion, TheDownloadQueueHookRunsFirstEvenForUnknownIDs) {
    COwnedSlot notified;
    std::vector<std::uint32_t> seen;
    // Hooks are only ever added: this one stays, idle, once the test ends.
    static std::function<void(std::uint32_t)> current;
    // The hook captures nothing and goes through the static variable, because it stays registered
    // beyond this test while the locals do not.
    USlotManager::AddDeleteSlotHook([](std::uint32_t id) {
        if (current) current(id);
    });
    current = [&](std::uint32_t id) {
        seen.push_back(id);
        // Rescheduling posts through the table on the same thread.
        USlotManager::SendMessage(notified.ID(), CSlotMessage(kMsgQueuePosition, 1, ""));
        // The exception must not stop the delete: the slot still goes, and the second attempt
        // below still reports its own error.
        throw std::runtime_error("ignored");
    };
    COwnedSlot doomed;
    const std::uint32_t id = doomed.ID();
    doomed.Delete();
    // The ID is unknown by now, yet the hook has run before the error is thrown. That makes two
    // calls with the same ID and two posts to the notified slot.
    EXPECT_EQ(ErrorText([&] { USlotManager::DeleteSlot(id); }), "No such slot ID");
    // Must come before the test ends. The destructor of notified deletes its slot and so runs the
    // hooks again, at a time when seen is destroyed already.
    current = nullptr;
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{id, id}));
    EXPECT_EQ(USlotManager::PopMessages(notified.ID()).size(), 2u);
}

TEST(SlotDeathTest, ASecondKernelSlotEndsTheProcess) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement, so it does not inherit the threads or locks of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CEventSlotWaker waker;
    // The statement runs in the child, so neither the kernel slot nor the log sink made there
    // reaches this process. The pattern is matched against the child's stderr, which is why the
    // log is sent there; the dots are escaped to match literally.
    EXPECT_EXIT(
        {
            EnsureKernelSlot();
            static quortest::StderrSink sink;
            quortest::RecordAllLogs();  // routes everything to the newest sink
            USlotManager::CreateKernelSlot(&waker);
        },
        ::testing::ExitedWithCode(-1), "Kernel slot ID already in use\\. We're dead, man\\.");
}

}  // namespace
