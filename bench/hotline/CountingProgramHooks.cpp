// The benchmark's build of the program: the same composition as the shipped
// one, counting its waits and wakes into the file QUOR_WAIT_COUNTS names
// (a Windows path), its heap allocations through operator new (under
// Wine every allocation takes the heap's one lock) and its exceptions
// through the C++ runtime's throw and rethrow, which the link wraps. The
// shipped program reads nothing of the kind.
#include <cstdlib>
#include <new>
#include <typeinfo>

#include "app/ProgramComposition.h"
#include "gui/ProgramEntry.h"
#include "platform/win32/WaitCounts.h"

namespace {

void* CountedAllocation(std::size_t size) {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kAllocation);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));
[[noreturn]] void __real___cxa_rethrow();

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kException);
    __real___cxa_throw(object, type, destroy);
}

[[noreturn]] void __wrap___cxa_rethrow() {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kException);
    __real___cxa_rethrow();
}
}

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

void ComposeProgram() {
    if (const char* path = std::getenv("QUOR_WAIT_COUNTS")) UWaitCounts::CountInto(path);
    UProgram::ComposeServer();
}
