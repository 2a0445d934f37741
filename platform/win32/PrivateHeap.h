#pragma once

#include <cstddef>

// A heap of its own for long-lived small blocks, so that they never sit
// among the short-lived large buffers of the shared heap: there they split
// the space each busy spell took, which then stays with the process.
class CPrivateHeap {
public:
    CPrivateHeap();
    ~CPrivateHeap();
    CPrivateHeap(const CPrivateHeap&) = delete;
    CPrivateHeap& operator=(const CPrivateHeap&) = delete;

    // std::bad_alloc when the heap has no room.
    void* Allocate(std::size_t bytes);
    void Free(void* block) noexcept;

private:
    void* heap_;
};

// A standard allocator on a CPrivateHeap, which must outlive the container.
template <class T>
class CPrivateHeapAllocator {
public:
    using value_type = T;

    explicit CPrivateHeapAllocator(CPrivateHeap& heap) noexcept : heap_(&heap) {}
    template <class U>
    CPrivateHeapAllocator(const CPrivateHeapAllocator<U>& other) noexcept : heap_(other.heap_) {}

    T* allocate(std::size_t count) { return static_cast<T*>(heap_->Allocate(count * sizeof(T))); }
    void deallocate(T* block, std::size_t) noexcept { heap_->Free(block); }

    template <class U>
    bool operator==(const CPrivateHeapAllocator<U>& other) const noexcept {
        return heap_ == other.heap_;
    }
    template <class U>
    bool operator!=(const CPrivateHeapAllocator<U>& other) const noexcept {
        return heap_ != other.heap_;
    }

private:
    template <class U>
    friend class CPrivateHeapAllocator;
    CPrivateHeap* heap_;
};
