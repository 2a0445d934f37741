#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/ReaderWriterLock.h"

class CThread;
template <class T>
class CProcessLifetime;

// The process's operating-system threads whose thread object has ended,
// each waiting to run the next object that is started: under Wine a new
// thread takes milliseconds to reach its first instruction, a parked one
// is woken by one event. Bounded in number and in idle time, since each
// parked thread holds about a mebibyte of resident memory.
class CThreadPark {
public:
    struct CLimits {
        std::size_t mostParked;
        std::chrono::milliseconds idleTime;  // a thread unused this long leaves
    };
    // One parked thread, on its own stack: what a start needs to hand it an
    // object, and the event it waits on.
    class CSeat {
    public:
        CSeat(void* handle, std::uint32_t id) : handle_(handle), id_(id) {}
        ~CSeat();
        CSeat(const CSeat&) = delete;
        CSeat& operator=(const CSeat&) = delete;
        void* Handle() const { return handle_; }
        std::uint32_t ID() const { return id_; }

    private:
        friend class CThreadPark;
        void* const handle_;  // the thread's own, closed when it began
        const std::uint32_t id_;
        void* wake_ = nullptr;  // made when the thread first parks
        CThread* handed_ = nullptr;
    };

    static CThreadPark& Instance();

    // A parked thread taken out of the park for Hand, or null when none waits.
    CSeat* Take();
    // Gives a taken seat's thread its next object and wakes it. The object
    // belongs to that thread from here on.
    static void Hand(CSeat& seat, CThread* thread);
    // Parks the calling thread on its seat: the object handed to it, or null
    // when the park is full or the idle time ended first (the thread then ends).
    CThread* Park(CSeat& seat);

    std::size_t ParkedCount();
    bool IsParked(std::uint32_t threadID);
    CLimits Limits();
    void SetLimits(const CLimits& limits);

    // Enough for every user of a busy server to come back at once after
    // their connections broke (the threads they held a moment before), and
    // short enough that a peak of users gone leaves no memory behind for long.
    static constexpr CLimits kDefaultLimits{512, std::chrono::seconds(15)};

private:
    friend class CProcessLifetime<CThreadPark>;
    CThreadPark() = default;
    // With the lock held: whether the seat was still parked (not taken).
    bool Leave(CSeat& seat);

    CReaderWriterLock lock_;
    std::vector<CSeat*> parked_;  // the last one parked is taken first
    CLimits limits_ = kDefaultLimits;
};
