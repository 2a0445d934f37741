#pragma once

// Shell item-id lists: runs of items, each a little-endian 16-bit byte
// count (its own two bytes included) and data, ended by a count of 0. Lists
// are blocks of the COM task allocator.

#include <cstdint>

struct _ITEMIDLIST;

namespace UPIDL {

// The item after the first, or null at the end or for null.
_ITEMIDLIST* GetNextItem(_ITEMIDLIST* list);
// Every item and the end mark; 0 for null.
std::uint32_t GetSize(const _ITEMIDLIST* list);
// Cuts the last item off list; out (when given) gets a copy of it from the
// task allocator, owned by the caller, or null. False for a null or empty list.
bool SplitLast(_ITEMIDLIST* list, _ITEMIDLIST** out);
// A copy of a whole list from the task allocator, owned by the caller.
_ITEMIDLIST* Clone(const _ITEMIDLIST* list);

}  // namespace UPIDL

namespace UOle {

// Owns one block of the COM task allocator, or none.
class CTaskMemHolder {
public:
    explicit CTaskMemHolder(void* block = nullptr) : block_(block) {}
    ~CTaskMemHolder() { FreeTaskMem(); }
    CTaskMemHolder(const CTaskMemHolder&) = delete;
    CTaskMemHolder& operator=(const CTaskMemHolder&) = delete;

    void FreeTaskMem();
    void* Get() const { return block_; }
    template <class T>
    T* As() const { return static_cast<T*>(block_); }
    // For calls that hand out a new block: the old one is freed first.
    void** Out() {
        FreeTaskMem();
        return &block_;
    }
    void* Detach() {
        void* const block = block_;
        block_ = nullptr;
        return block;
    }

private:
    void* block_;
};

}  // namespace UOle
