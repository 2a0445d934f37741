#pragma once

#include <memory>

namespace UGUIWin32 {

// Starts a thread object; once started it owns itself and frees itself
// when its Run ends.
template <class Thread>
void StartOwnedThread(std::unique_ptr<Thread> thread) {
    thread->Start();
    thread.release();
}

}  // namespace UGUIWin32
