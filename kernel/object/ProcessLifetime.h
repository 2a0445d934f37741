#pragma once

#include <new>
#include <utility>

// State that lives until the process ends and is never destroyed: detached
// threads may still use it while the runtime runs static destructors at
// exit. The one idiom for every part's module state:
//   State& GetState() { static CProcessLifetime<State> state; return *state; }
template <class T>
class CProcessLifetime {
public:
    template <class... Args>
    explicit CProcessLifetime(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    // T's destructor deliberately never runs.
    ~CProcessLifetime() = default;
    CProcessLifetime(const CProcessLifetime&) = delete;
    CProcessLifetime& operator=(const CProcessLifetime&) = delete;

    T& operator*() { return *Get(); }
    T* operator->() { return Get(); }
    T* Get() { return std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};
