#pragma once

#include <cstdint>

// A word of each thread's own, zero on every thread until it sets it. The
// language's thread_local is emulated by this runtime through POSIX thread
// keys, and a thread's first use of one makes the POSIX layer build a
// record of that thread: an event, a duplicate of the thread's handle and a
// query of it, four calls to the system and half a kilobyte for every
// connection. This one is the system's own thread storage: no call, no
// memory. Its index lives as long as the process, since threads may still
// run while static objects are destroyed: define it at namespace scope.
class CThreadLocalWord {
public:
    // std::runtime_error when the process has no index left.
    CThreadLocalWord();
    CThreadLocalWord(const CThreadLocalWord&) = delete;
    CThreadLocalWord& operator=(const CThreadLocalWord&) = delete;

    // Neither changes the thread's last system error.
    std::uintptr_t Get() const;
    void Set(std::uintptr_t value);

private:
    std::uint32_t index_;
};

template <class T>
class CThreadLocalPointer {
public:
    T* Get() const { return reinterpret_cast<T*>(word_.Get()); }
    void Set(T* pointer) { word_.Set(reinterpret_cast<std::uintptr_t>(pointer)); }

private:
    CThreadLocalWord word_;
};
