#pragma once

#include <cstdint>

#include "kernel/platform/ThreadInt.h"

// A Windows thread. Start hands the object to a parked thread whose last
// object has ended, or creates one suspended; either way its handle and
// identifier are stored before it runs. From then on the object belongs to
// that thread, which closes its own handle when it begins, deletes the
// object when its work ends and parks for the next start.
class CThread : public CThreadInt {
public:
    CThread();
    ~CThread() override;

    // Throws std::logic_error on a second start, std::runtime_error when no
    // thread could be created.
    void Start() override;

    static void Sleep(std::uint32_t seconds);
    static void SleepMilliseconds(std::uint32_t milliseconds);
    static std::uint32_t GetCurrentID();

protected:
    // The identifier Start stored (the one GetCurrentID gives inside the thread).
    std::uint32_t GetID() const { return static_cast<std::uint32_t>(id_); }

private:
    static unsigned long __stdcall ThreadProc(void* parameter);

    // INVALID_HANDLE_VALUE until started; never reset, so a second start is refused.
    void* handle_;
    unsigned long id_ = 0;
};
