#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

// A re-entrant lock. Enter and Leave keep the count of users and warn about
// long waits; the platform class supplies DoEnter and DoLeave. Every lock is
// taken through the scoped guard CLocker.
class CCriticalSectionInt {
public:
    // Thrown by DoEnter when its time limit passed before the lock was entered.
    class section_not_entered : public std::runtime_error {
    public:
        section_not_entered() : std::runtime_error("Critical section not entered") {}
    };

    // Holds the lock from construction to Unlock or destruction.
    //   CCriticalSectionInt::CLocker locker(fLock, __FILE__, __LINE__);
    class CLocker {
    public:
        CLocker(CCriticalSectionInt* section, const char* file, std::int32_t line);
        CLocker(CCriticalSectionInt& section, const char* file, std::int32_t line)
            : CLocker(&section, file, line) {}
        CLocker(const std::unique_ptr<CCriticalSectionInt>& section, const char* file,
                std::int32_t line)
            : CLocker(section.get(), file, line) {}
        ~CLocker();
        CLocker(const CLocker&) = delete;
        CLocker& operator=(const CLocker&) = delete;

        void Unlock();

    private:
        CCriticalSectionInt* section_;
        const char* file_;
        std::int32_t line_;
        bool locked_;
    };

    CCriticalSectionInt() = default;
    // A copy is a lock of its own, free, with no users.
    CCriticalSectionInt(const CCriticalSectionInt&) {}
    CCriticalSectionInt& operator=(const CCriticalSectionInt&) { return *this; }
    virtual ~CCriticalSectionInt();

    virtual void Enter(const char* file, std::int32_t line);
    virtual void Leave(const char* file, std::int32_t line);
    // Enters, waiting at most the given milliseconds; throws
    // section_not_entered when the time passed.
    virtual void DoEnter(std::uint32_t milliseconds) = 0;
    virtual void DoLeave() = 0;

    // Enter calls not yet matched by a Leave (holders and waiting threads).
    std::int32_t GetUsers() const { return users_.load(); }

private:
    // Updated by every entering and leaving thread outside the lock.
    std::atomic<std::int32_t> users_{0};
};
