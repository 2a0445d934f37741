/*
 * Turns a growable Win32 heap into an object whose failures to create or allocate throw
 * std::bad_alloc.
 */
#include "platform/win32/PrivateHeap.h"

#include <windows.h>

#include <new>

CPrivateHeap::CPrivateHeap() : heap_(HeapCreate(0, 0, 0)) {
    if (heap_ == nullptr) throw std::bad_alloc();
}

// Blocks not yet freed go with the heap.
CPrivateHeap::~CPrivateHeap() { HeapDestroy(heap_); }

void* CPrivateHeap::Allocate(std::size_t bytes) {
    void* const block = HeapAlloc(heap_, 0, bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void CPrivateHeap::Free(void* block) noexcept {
    if (block != nullptr) HeapFree(heap_, 0, block);
}
