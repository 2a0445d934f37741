#pragma once

// The programs' operator new and delete (linked into each program through
// the object library quor_striped_heap): private heaps, each under a lock
// of its own, a thread allocating from the one its ID picks or, when
// another thread holds that, from the next free one. Wine 8.0 serves every
// allocation of a process from one heap under one lock that waits on its
// address and spins; under load every thread queued on it, and the server
// spent most of its CPU spinning there. A block names its heap in the 16
// bytes before it, so any thread may free it.

#include <cstddef>

namespace UStripedHeap {

// Null when the heap has no room.
void* TryAllocate(std::size_t bytes) noexcept;
// Calls the new handler until there is room, then throws std::bad_alloc.
void* Allocate(std::size_t bytes);
// A block of TryAllocate or Allocate, from any thread; null does nothing.
void Free(void* block) noexcept;

}  // namespace UStripedHeap
