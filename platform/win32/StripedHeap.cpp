#include "platform/win32/StripedHeap.h"

#include <windows.h>

#include <new>

#include "platform/win32/WaitCounts.h"

namespace UStripedHeap {
namespace {

// Twice the processors of most machines, so that an allocating thread
// nearly always finds one free.
constexpr std::size_t kStripes = 32;
// Keeps a block as aligned as the heap gives it (16 bytes).
constexpr std::size_t kHeader = 16;
// A holder allocates or frees, never for long: a short spin saves most
// waits in the wineserver.
constexpr DWORD kSpinCount = 4000;

struct CStripe {
    CRITICAL_SECTION lock;
    HANDLE heap;
};

// Made at the first allocation, before any static constructor may need
// one, and never destroyed: blocks are freed until the process ends.
CStripe* Stripes() {
    static CStripe* const stripes = [] {
        static CStripe storage[kStripes];
        for (CStripe& stripe : storage) {
            InitializeCriticalSectionEx(&stripe.lock, kSpinCount, CRITICAL_SECTION_NO_DEBUG_INFO);
            stripe.heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
        }
        return storage;
    }();
    return stripes;
}

// The index of a stripe whose lock this thread now holds: the one its ID
// picks, or the next one no other thread holds. Hundreds of threads share
// the stripes, and waiting for a taken one wakes through the wineserver:
// in the 500-client soak those wakes were most of the wineserver's work.
std::size_t EnterFreeStripe() {
    CStripe* const stripes = Stripes();
    // Thread IDs are multiples of four.
    const std::size_t first = (GetCurrentThreadId() >> 2) % kStripes;
    for (std::size_t tried = 0; tried < kStripes; ++tried) {
        const std::size_t index = (first + tried) % kStripes;
        if (TryEnterCriticalSection(&stripes[index].lock)) return index;
    }
    EnterCriticalSection(&stripes[first].lock);
    return first;
}

}  // namespace

void* TryAllocate(std::size_t bytes) noexcept {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kAllocation);
    if (bytes > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    const std::size_t index = EnterFreeStripe();
    CStripe& stripe = Stripes()[index];
    void* const block =
        stripe.heap == nullptr ? nullptr : HeapAlloc(stripe.heap, HEAP_NO_SERIALIZE, bytes + kHeader);
    LeaveCriticalSection(&stripe.lock);
    if (block == nullptr) return nullptr;
    *static_cast<std::size_t*>(block) = index;
    return static_cast<char*>(block) + kHeader;
}

void* Allocate(std::size_t bytes) {
    for (;;) {
        if (void* const block = TryAllocate(bytes)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void Free(void* block) noexcept {
    if (block == nullptr) return;
    char* const start = static_cast<char*>(block) - kHeader;
    CStripe& stripe = Stripes()[*reinterpret_cast<const std::size_t*>(start)];
    EnterCriticalSection(&stripe.lock);
    HeapFree(stripe.heap, HEAP_NO_SERIALIZE, start);
    LeaveCriticalSection(&stripe.lock);
}

}  // namespace UStripedHeap

void* operator new(std::size_t bytes) { return UStripedHeap::Allocate(bytes); }
void* operator new[](std::size_t bytes) { return UStripedHeap::Allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return UStripedHeap::TryAllocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return UStripedHeap::TryAllocate(bytes); }
void operator delete(void* block) noexcept { UStripedHeap::Free(block); }
void operator delete[](void* block) noexcept { UStripedHeap::Free(block); }
void operator delete(void* block, std::size_t) noexcept { UStripedHeap::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { UStripedHeap::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { UStripedHeap::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { UStripedHeap::Free(block); }
