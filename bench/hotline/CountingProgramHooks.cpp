// The benchmark's build of the program: the same composition as the shipped
// one, counting its waits and wakes into the file QUOR_WAIT_COUNTS names
// (a Windows path), its heap allocations (the program's own operator new
// counts them, a load each when nothing is counted) and its exceptions
// through the C++ runtime's throw and rethrow, which the link wraps. The
// shipped program reads nothing of the kind.
#include <cstdlib>
#include <typeinfo>

#include "app/ProgramComposition.h"
#include "gui/ProgramEntry.h"
#include "platform/win32/WaitCounts.h"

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

void ComposeProgram() {
    if (const char* path = std::getenv("QUOR_WAIT_COUNTS")) UWaitCounts::CountInto(path);
    UProgram::ComposeServer();
}
