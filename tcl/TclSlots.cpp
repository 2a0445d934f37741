#include "tcl/TclSlots.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/platform/Platform.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/EventSlotWaker.h"
#include "platform/win32/Thread.h"
#include "services/UserArrival.h"
#include "tcl/wrap/TclObject.h"

namespace UTclSlots {

const std::uint32_t kSlotTypePending = MakeFourCharCode("----");

namespace {

const char* const kPlace = "UTclSlots";

struct CState {
    // Slot ID to the callback's words.
    std::map<std::uint32_t, StringVector> table;
    const std::unique_ptr<CCriticalSectionInt> lock = UPlatform::NewCriticalSection();
    // Every Tcl slot's: one wake drains them all.
    CEventSlotWaker waker;
    std::atomic<bool> started{false};
};

CState& State() {
    static CProcessLifetime<CState> state;
    return *state;
}

// What one pass delivers of a slot: copies, so that the commands, and with
// them any sender's wait, are let go before anything is evaluated.
struct CPending {
    std::uint32_t slotID = 0;
    StringVector callback;
    std::vector<CSlotMessage> messages;
};

// Tcl's own form of a zero byte: a raw one would end the script text.
std::string TclText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        if (byte == '\0')
            text += "\xC0\x80";
        else
            text += byte;
    }
    return text;
}

// One command: the callback's words, then slot ID, code, param and data.
std::string CallText(const CPending& pending, const CSlotMessage& message) {
    StringVector words = pending.callback;
    words.push_back(ToString(pending.slotID));
    words.push_back(FourCharCodeToString(message.msg));
    words.push_back(ToString(message.param));
    words.push_back(message.data);
    for (std::string& word : words) word = TclText(word);
    return UTcl::ListString(words);
}

std::vector<CPending> Collect() {
    CState& state = State();
    std::vector<CPending> pass;
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    for (const auto& [slotID, callback] : state.table) {
        try {
            // Nothing queued, or the slot already gone: nothing this pass.
            const std::list<CSlotCommand> commands = USlotManager::PopMessages(slotID);
            CPending pending{slotID, callback, {}};
            for (const CSlotCommand& command : commands) pending.messages.push_back(command.message);
            pass.push_back(std::move(pending));
        } catch (...) {
        }
    }
    return pass;
}

// A callback's failure is its own; the next message goes on.
void Deliver(const std::vector<CPending>& pass) {
    for (const CPending& pending : pass) {
        for (const CSlotMessage& message : pending.messages) {
            try {
                UKernel::EvalTcl(CallText(pending, message));
            } catch (...) {
            }
        }
    }
}

constexpr std::uint32_t kRescanMilliseconds = 1000;

class CSlotThread : public CThread {
public:
    explicit CSlotThread(CEventSlotWaker& waker) : waker_(waker) {}

protected:
    void Run() override {
        ULog::SetThreadName("tcl-slots");
        for (;;) {
            // A pass also runs now and then unwoken: a wake lost in a race
            // between a slot's post and this thread's pass then costs a
            // moment's delay, never a stalled slot.
            waker_.Wait(kRescanMilliseconds);
            Deliver(Collect());
        }
    }

private:
    CEventSlotWaker& waker_;
};

// As a user leaves, or directly when that fails; the table's lock is held.
void RemoveSlot(std::uint32_t slotID) {
    try {
        UUserlist::RemoveUser(slotID);
    } catch (...) {
        if (USlotManager::GetSlots().count(slotID) != 0) USlotManager::DeleteSlot(slotID);
    }
}

}  // namespace

void Init() {
    CState& state = State();
    if (state.started.exchange(true)) return;
    auto thread = std::make_unique<CSlotThread>(state.waker);
    thread->Start();
    // Started: the thread owns itself.
    thread.release();
}

std::uint32_t CreateTclSlot(std::uint32_t type, const std::string& callback) {
    StringVector words;
    {
        UTcl::CObject list;
        list.NewString(callback);
        const UTcl::CObjectHolder hold(list);
        list.GetListLength();
        for (const UTcl::CObject& word : list.GetElements()) words.push_back(word.GetString());
    }
    CState& state = State();
    const std::uint32_t slotID = USlotManager::CreateSlot(kSlotTypePending, &state.waker);
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    try {
        state.table[slotID] = std::move(words);
        // Only now can a broadcast to the type reach the slot.
        USlotManager::SetSlotType(slotID, type);
    } catch (...) {
        state.table.erase(slotID);
        USlotManager::DeleteSlot(slotID);
        throw;
    }
    // A broadcast to every slot may have reached it before it was in the
    // table, and its wake was spent on a pass that skipped it.
    state.waker.Wake();
    return slotID;
}

void DeleteTclSlot(std::uint32_t slotID) {
    CState& state = State();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    const auto entry = state.table.find(slotID);
    if (entry == state.table.end())
        Raise<std::out_of_range>(QUOR_WHERE_AS(kPlace), "Slot ID not found in the list of Tcl slots");
    state.table.erase(entry);
    RemoveSlot(slotID);
}

void DeleteAllTclSlots() {
    CState& state = State();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    for (const auto& entry : state.table) {
        try {
            RemoveSlot(entry.first);
        } catch (...) {
            // Gone from the table all the same; the others go on.
        }
    }
    state.table.clear();
}

}  // namespace UTclSlots
