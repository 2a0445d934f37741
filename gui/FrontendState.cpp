#include "gui/FrontendState.h"

#include "kernel/object/ProcessLifetime.h"

namespace UGUIWin32 {

CFrontendState& FrontendState() {
    // Never destroyed: threads still log and draw while the process exits.
    static CProcessLifetime<CFrontendState> state;
    return *state.Get();
}

bool OnWindowThread() { return GetCurrentThreadId() == FrontendState().windowThreadID; }

}  // namespace UGUIWin32
