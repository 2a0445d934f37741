/*
 * Events of a room go onto a lock-free stack, and one thread at a time applies them to the member
 * list and posts their messages. Join, Leave, Tell and Say only push an item through Queue;
 * nothing is posted until a thread calls Deliver. That call takes the whole stack, turns it oldest
 * first and passes each item to Apply. The delivering_ flag, not a lock, keeps members_ and slots_
 * to one thread.
 */
#include "services/ChatFeed.h"

#include <algorithm>
#include <utility>

#include "kernel/slots/SlotManager.h"

struct CChatFeed::CItem {
    enum class CKind { kJoin, kLeave, kTell, kSay };

    CItem(CKind kind, std::uint32_t user, CSlotMessage message = {})
        : kind(kind), user(user), message(std::move(message)) {}

    CKind kind;
    std::uint32_t user;
    // Filled for a join only, and null even then for a user without a slot.
    std::shared_ptr<CSlot> slot;
    CSlotMessage message;
    CItem* next = nullptr;
};

namespace {

// A template because CItem is private to CChatFeed and can't be named here. Newest first 3, 2, 1
// becomes 1, 2, 3.
template <class Item>
Item* Reversed(Item* item) {
    Item* reversed = nullptr;
    while (item != nullptr) {
        Item* const next = item->next;
        item->next = reversed;
        reversed = item;
        item = next;
    }
    return reversed;
}

}  // namespace

CChatFeed::~CChatFeed() {
    for (CItem* item = newest_.exchange(nullptr); item != nullptr;) {
        CItem* const next = item->next;
        delete item;
        item = next;
    }
}

void CChatFeed::Join(std::uint32_t user, CSlotMessage message) {
    auto item = std::make_unique<CItem>(CItem::CKind::kJoin, user, std::move(message));
    item->slot = USlotManager::FindSlot(user);
    Queue(item.release());
}

void CChatFeed::Leave(std::uint32_t user, CSlotMessage message) {
    Queue(new CItem(CItem::CKind::kLeave, user, std::move(message)));
}

void CChatFeed::Tell(CSlotMessage message) { Queue(new CItem(CItem::CKind::kTell, 0, std::move(message))); }

void CChatFeed::Say(std::uint32_t speaker, CSlotMessage message) {
    Queue(new CItem(CItem::CKind::kSay, speaker, std::move(message)));
}

// A failed exchange reloads newest, so next is set again on each try. Items are only ever taken as
// a whole stack, never popped singly, so a reused address at the top does no harm. The push is
// sequentially consistent because Deliver's handover relies on its order with delivering_.
void CChatFeed::Queue(CItem* item) {
    CItem* newest = newest_.load(std::memory_order_relaxed);
    do {
        item->next = newest;
    } while (!newest_.compare_exchange_weak(newest, item, std::memory_order_seq_cst, std::memory_order_relaxed));
}

void CChatFeed::Deliver() {
    // What is queued after the deliverer's last look is seen by its check
    // once it stops, or the queuer finds it stopped and delivers itself.
    while (newest_.load() != nullptr && !delivering_.exchange(true)) {
        {
            const USlotManager::CDeferredWakes wakes;
            for (CItem* item = Reversed(newest_.exchange(nullptr)); item != nullptr;) {
                const std::unique_ptr<CItem> owned(item);
                item = item->next;
                // An exception that got out would leave delivering_ set, and no thread could
                // deliver again.
                try {
                    Apply(*owned);
                } catch (...) {
                    // No room to post it: the others still go.
                }
            }
        }
        delivering_.store(false);
    }
}

// With members 3, 7, 9, user 7 gives 1, user 8 gives 2 (the place to insert it) and user 10 gives
// 3, past the end.
std::size_t CChatFeed::IndexOf(std::uint32_t user) const {
    return static_cast<std::size_t>(std::lower_bound(members_.begin(), members_.end(), user) - members_.begin());
}

void CChatFeed::Apply(CItem& item) {
    const std::size_t at = IndexOf(item.user);
    const bool member = at < members_.size() && members_[at] == item.user;
    const auto place = static_cast<std::ptrdiff_t>(at);
    switch (item.kind) {
    case CItem::CKind::kJoin:
        // A repeated join keeps the first entry and slot, but is still announced.
        if (!member) {
            members_.insert(members_.begin() + place, item.user);
            slots_.insert(slots_.begin() + place, std::move(item.slot));
        }
        return TellMembersAbout(at, std::move(item.message));
    case CItem::CKind::kLeave:
        // For a non-member, at may be the place of someone else, who would be taken for the one
        // leaving; the size stands for nobody.
        TellMembersAbout(member ? at : slots_.size(), std::move(item.message));
        if (member) {
            members_.erase(members_.begin() + place);
            slots_.erase(slots_.begin() + place);
        }
        return;
    case CItem::CKind::kSay:
        if (member) TellMembers(std::move(item.message));
        return;
    case CItem::CKind::kTell:
        return TellMembers(std::move(item.message));
    }
}

void CChatFeed::TellMembers(CSlotMessage message) {
    USlotManager::CFanOut(std::move(message), slots_.size()).SendToSlots(slots_);
}

// A join or part may wait for the others, not for the one it is about: its
// client may wait for it, as a telnet client waits to see itself join.
void CChatFeed::TellMembersAbout(std::size_t at, CSlotMessage message) {
    const CSlot* subject = at < slots_.size() ? slots_[at].get() : nullptr;
    USlotManager::CFanOut(std::move(message), slots_.size(), CSlot::EUrgency::kMayWait).SendToSlots(slots_, subject);
}
