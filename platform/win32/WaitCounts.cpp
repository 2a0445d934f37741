#include "platform/win32/WaitCounts.h"

#include <windows.h>

#include <atomic>

namespace UWaitCounts {
namespace {

struct alignas(kCounterStride) CCounter {
    std::atomic<std::uint64_t> value;
};
static_assert(sizeof(CCounter) == kCounterStride, "one counter a stride");

// Closes a handle when it goes; the view outlives both handles.
struct CHandle {
    HANDLE handle;
    ~CHandle() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// The mapped counters, for the life of the process; null until a file is named.
std::atomic<CCounter*> counters{nullptr};

CCounter* MapCounters(const char* path) {
    const CHandle file{CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return nullptr;
    const CHandle mapping{CreateFileMappingA(file.handle, nullptr, PAGE_READWRITE, 0, kFileSize, nullptr)};
    if (mapping.handle == nullptr) return nullptr;
    return static_cast<CCounter*>(MapViewOfFile(mapping.handle, FILE_MAP_WRITE, 0, 0, kFileSize));
}

}  // namespace

void Note(CWaitKind kind) {
    if (CCounter* const mapped = counters.load(std::memory_order_acquire))
        mapped[static_cast<std::size_t>(kind)].value.fetch_add(1, std::memory_order_relaxed);
}

bool CountInto(const char* path) {
    CCounter* const mapped = MapCounters(path);
    if (mapped != nullptr) counters.store(mapped, std::memory_order_release);
    return mapped != nullptr;
}

}  // namespace UWaitCounts
