/*
 * Checks the reference count of shared objects and the ownership rules of the pointer class built
 * on it. A new object starts with one reference, which belongs to its creator, and giving back the
 * last one destroys it. The flag passed along with a raw pointer decides whether the holder takes
 * a reference of its own (true) or takes over the caller's (false). Destructions are counted in a
 * variable of the test, so the result can be read after the object is gone.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "kernel/object/Shared.h"

namespace {

// Counts its destructions in a flag its test owns.
class Tracked : public CShared {
public:
    explicit Tracked(int& destroyed) : destroyed_(destroyed) {}
    ~Tracked() override { ++destroyed_; }

private:
    // The counter must outlive the object, so the tests declare it first.
    int& destroyed_;
};

TEST(SharedTest, CountsAndDestroysAtZero) {
    int destroyed = 0;
    auto* object = new Tracked(destroyed);
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->Retain(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedTest, ReleaseOnlyOnceReachesZeroAcrossThreads) {
    int destroyed = 0;
    auto* object = new Tracked(destroyed);
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    // One reference for each thread, taken before any of them starts: the count is 9 with the
    // creator's. No thread can thus bring it to 0, whatever the interleaving.
    for (int i = 0; i < kThreads; ++i) object->Retain();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < kRounds; ++i) {
                object->Retain();
                object->Release();
            }
            // Gives back the reference taken for this thread. An update lost among the 80,000
            // retain and release pairs would show as a final count other than 1 or as an early
            // destruction.
            object->Release();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedTest, MisuseIsLoggedNotThrown) {
    auto& recorder = quortest::RecordAllLogs();
    // A count that never reaches 0 through Release: the object stays.
    struct Kept : CShared {
        // Does nothing, so that the count can go on below 0 while the object, which lives on the
        // stack, stays usable.
        void Destroy() override {}
    } kept;
    EXPECT_EQ(kept.Release(), 0);  // destroys (a no-op here)
    EXPECT_TRUE(recorder.Records().empty());
    // Release returns 0 although the count is now -1; the Retain below returns 0, which shows that
    // the count did drop.
    EXPECT_EQ(kept.Release(), 0);  // -1: a release without a reference
    EXPECT_EQ(kept.Retain(), 0);   // back at 0: a retain of a dead object
    const auto records = recorder.Records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, ULog::kLevelDebug);
        EXPECT_EQ(record.message, "1");
        EXPECT_EQ(record.source.rfind("CShared:", 0), 0u) << record.source;
    }
    ULog::ClearRules();
}

TEST(SharedPtrTest, AdoptsOrRetainsAndReleasesAtScopeEnd) {
    int destroyed = 0;
    {
        CSharedPtr<Tracked> holder(new Tracked(destroyed), false);
        EXPECT_EQ(holder->GetRefCount(), 1);
        {
            CSharedPtr<Tracked> second(holder.Get(), true);
            EXPECT_EQ(holder->GetRefCount(), 2);
        }
        EXPECT_EQ(holder->GetRefCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
    // Null is accepted even when a retain is asked for.
    CSharedPtr<Tracked> empty(nullptr, true);
    EXPECT_FALSE(empty);
}

TEST(SharedPtrTest, ResetToTheHeldPointerKeepsItAndGivesBackAnAdoptedReference) {
    int destroyed = 0;
    CSharedPtr<Tracked> holder(new Tracked(destroyed), false);
    Tracked* object = holder.Get();
    holder.Reset(object, true);
    EXPECT_EQ(object->GetRefCount(), 1);
    // A reference the caller owns, handed over: the holder has one already.
    object->Retain();
    // The count goes from 2 back to 1: the reference handed over is surplus and is released, not
    // kept.
    holder.Reset(object, false);
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(holder.Get(), object);
}

// The count of b runs 1, 2, 1, 1: retained by the first Reset, released by the null one, then
// adopted unchanged. The end of the scope therefore destroys it.
TEST(SharedPtrTest, ResetToAnotherReleasesTheOldAndRetainsOnlyWhenAsked) {
    int destroyedA = 0;
    int destroyedB = 0;
    auto* b = new Tracked(destroyedB);
    {
        CSharedPtr<Tracked> holder(new Tracked(destroyedA), false);
        holder.Reset(b, true);
        EXPECT_EQ(destroyedA, 1);
        EXPECT_EQ(b->GetRefCount(), 2);
        holder.Reset(nullptr, true);
        EXPECT_EQ(b->GetRefCount(), 1);
        holder.Reset(b, false);  // adopts the creator's reference
        EXPECT_EQ(b->GetRefCount(), 1);
    }
    EXPECT_EQ(destroyedB, 1);
}

TEST(SharedPtrTest, ResetToAnObjectOnlyTheOldOneKeepsAlive) {
    // The new object's one reference belongs to the old one: retaining the
    // new object before releasing the old keeps it alive.
    struct Owner : CShared {
        CSharedPtr<CShared> owned;
    };
    int destroyed = 0;
    auto* inner = new Tracked(destroyed);
    auto* owner = new Owner;
    owner->owned.Reset(inner, false);
    CSharedPtr<CShared> holder(owner, false);
    // Retaining first takes inner from 1 to 2; releasing the owner then destroys it, and its
    // member brings inner back to 1. In the other order inner would reach 0 and be destroyed
    // before the retain.
    holder.Reset(inner, true);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(inner->GetRefCount(), 1);
}

TEST(SharedPtrTest, DetachHandsTheReferenceOver) {
    int destroyed = 0;
    Tracked* object = nullptr;
    {
        CSharedPtr<Tracked> holder(new Tracked(destroyed), false);
        // Detach empties the holder without a release, so the caller now has to release the
        // object.
        object = holder.Detach();
        EXPECT_FALSE(holder);
        EXPECT_EQ(object->GetRefCount(), 1);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedPtrTest, CopiesAndMovesKeepTheCountRight) {
    int destroyed = 0;
    {
        CSharedPtr<Tracked> a(new Tracked(destroyed), false);
        CSharedPtr<Tracked> b(a);
        EXPECT_EQ(a->GetRefCount(), 2);
        CSharedPtr<Tracked> c(std::move(b));
        EXPECT_EQ(a->GetRefCount(), 2);
        // Both already hold the same object, so the assignment must leave the count at 2.
        c = a;
        EXPECT_EQ(a->GetRefCount(), 2);
        // Two holders of one object become one, so the surplus reference is released and the count
        // drops to 1.
        c = std::move(a);
        EXPECT_EQ(c->GetRefCount(), 1);
        EXPECT_FALSE(a);
    }
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
