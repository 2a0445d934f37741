#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "kernel/slots/SlotManager.h"
#include "services/Userlist.h"

namespace quortest {

// A logged-in slot whose wakes are counted, and those of them that came
// while another thread could not take the users lock.
class UsersLockProbe : public CSlot::CSlotWaker {
public:
    UsersLockProbe() : id_(USlotManager::CreateSlot(UUserlist::kSlotTypeLoggedIn, this)) {}
    ~UsersLockProbe() override { USlotManager::DeleteSlot(id_); }
    UsersLockProbe(const UsersLockProbe&) = delete;
    UsersLockProbe& operator=(const UsersLockProbe&) = delete;

    void Wake() override {
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> done = taken->get_future();
        // Detached: while this thread holds the lock it gets its turn only
        // after the wake.
        std::thread([taken] {
            CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
            taken->set_value();
        }).detach();
        if (done.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) ++underTheLock_;
        ++wakes_;
    }

    std::uint32_t ID() const { return id_; }
    int Wakes() const { return wakes_; }
    int UnderTheLock() const { return underTheLock_; }
    // Empties the queue, so that the next post wakes again.
    void Drain() {
        try {
            USlotManager::PopMessages(id_);
        } catch (const std::out_of_range&) {
        }
    }

private:
    std::atomic<int> wakes_{0}, underTheLock_{0};
    const std::uint32_t id_;
};

// Runs work on another thread while a third one holds the users lock; true
// when the work was done before the lock was let go.
inline bool DoneWhileTheUsersLockIsHeld(const std::function<void()>& work) {
    std::promise<void> held, release;
    std::thread holder([&] {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    std::future<void> done = std::async(std::launch::async, work);
    const bool doneInTime = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    holder.join();
    done.get();
    return doneInTime;
}

}  // namespace quortest
