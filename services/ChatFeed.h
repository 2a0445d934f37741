#pragma once

// The one order in which a chat room's members hear of it. Whoever has a
// line, a join, a part or a notice queues it without a lock; whichever
// thread then finds nobody delivering posts everything queued, in that
// order, to the members as that order has them. So every member hears the
// room in the same order, and a speaker's line never waits for a lock that
// every other speaker takes: under load each such wait was a wait and a
// wake in the wineserver.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/slots/Slot.h"
#include "kernel/slots/SlotMessage.h"

class CChatFeed {
public:
    CChatFeed() = default;
    CChatFeed(const CChatFeed&) = delete;
    CChatFeed& operator=(const CChatFeed&) = delete;
    ~CChatFeed();

    // The user becomes a member, then every member is told; the slot is
    // looked up now, and a user without one hears nothing.
    void Join(std::uint32_t user, CSlotMessage message);
    // Every member is told, then the user is one no more: nothing comes
    // between its part and its leaving.
    void Leave(std::uint32_t user, CSlotMessage message);
    // To every member.
    void Tell(CSlotMessage message);
    // To every member, while the speaker is one when its turn comes.
    void Say(std::uint32_t speaker, CSlotMessage message);
    // Posts what is queued, unless another thread is at it: that one posts
    // it too. The members are woken once each, after the posts, or when
    // the caller's deferred wakes end.
    void Deliver();

private:
    struct CItem;
    void Queue(CItem* item);
    void Apply(CItem& item);
    // Lines and notices, prompt.
    void TellMembers(CSlotMessage message);
    // A join or part of the member at that place (past the end: no member).
    void TellMembersAbout(std::size_t at, CSlotMessage message);
    std::size_t IndexOf(std::uint32_t user) const;

    std::atomic<CItem*> newest_{nullptr};
    std::atomic<bool> delivering_{false};
    // The delivering thread's alone: the members in ascending ID order, and
    // their slots (null for none) at the same places.
    std::vector<std::uint32_t> members_;
    std::vector<std::shared_ptr<CSlot>> slots_;
};
