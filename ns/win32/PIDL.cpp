/*
 * Walks, measures, cuts and copies item-id lists, and frees blocks of the task allocator. Every
 * walk steps by the byte count at the head of an item and stops at a count of 0, so a list must be
 * well formed and ended. Copies come from CoTaskMemAlloc and are the caller's to free.
 */
#include "ns/win32/PIDL.h"

#include "platform/win32/Win32.h"

#include <objbase.h>
#include <shtypes.h>

#include <cstring>
#include <new>

namespace UPIDL {
namespace {

using Byte = unsigned char;

// Items lie at any byte offset: the count is read byte-wise.
std::uint16_t CountOf(const void* item) {
    const Byte* const bytes = static_cast<const Byte*>(item);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void WriteEndMark(void* at) { std::memset(at, 0, sizeof(std::uint16_t)); }

const Byte* After(const void* item) { return static_cast<const Byte*>(item) + CountOf(item); }

// A block of the task allocator, or bad_alloc.
void* AllocateTaskMem(std::size_t size) {
    void* const block = CoTaskMemAlloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

_ITEMIDLIST* GetNextItem(_ITEMIDLIST* list) {
    if (list == nullptr || CountOf(list) == 0) return nullptr;
    const Byte* const next = After(list);
    if (CountOf(next) == 0) return nullptr;
    return reinterpret_cast<_ITEMIDLIST*>(const_cast<Byte*>(next));
}

std::uint32_t GetSize(const _ITEMIDLIST* list) {
    if (list == nullptr) return 0;
    // Starts with the end mark: items of 20 and 12 bytes give 34, an empty list 2.
    std::uint32_t size = sizeof(std::uint16_t);
    for (const Byte* item = reinterpret_cast<const Byte*>(list); CountOf(item) != 0;
         item = After(item))
        size += CountOf(item);
    return size;
}

bool SplitLast(_ITEMIDLIST* list, _ITEMIDLIST** out) {
    // Cleared first, so the caller finds null after a false return or a failed allocation.
    if (out != nullptr) *out = nullptr;
    if (list == nullptr || CountOf(list) == 0) return false;
    _ITEMIDLIST* last = list;
    while (_ITEMIDLIST* const next = GetNextItem(last)) last = next;
    const std::uint16_t count = CountOf(last);
    if (out != nullptr) {
        Byte* const copy = static_cast<Byte*>(AllocateTaskMem(count + sizeof(std::uint16_t)));
        std::memcpy(copy, last, count);
        WriteEndMark(copy + count);
        *out = reinterpret_cast<_ITEMIDLIST*>(copy);
    }
    // Cut only after the copy is made, so bad_alloc leaves the list whole. The mark overwrites the
    // item's count in place; a list of one item becomes empty, and its block keeps its size.
    WriteEndMark(last);
    return true;
}

_ITEMIDLIST* Clone(const _ITEMIDLIST* list) {
    if (list == nullptr) return nullptr;
    const std::uint32_t size = GetSize(list);
    void* const copy = AllocateTaskMem(size);
    std::memcpy(copy, list, size);
    return static_cast<_ITEMIDLIST*>(copy);
}

}  // namespace UPIDL

namespace UOle {

void CTaskMemHolder::FreeTaskMem() {
    if (block_ == nullptr) return;
    CoTaskMemFree(block_);
    // Keeps the destructor, or a later Out, from freeing the block twice.
    block_ = nullptr;
}

}  // namespace UOle
