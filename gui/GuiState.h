#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win32/ReaderWriterLock.h"

namespace UGUIWin32 {

enum class EGUIState : std::uint8_t { kStartingUp = 0, kRunning = 1, kCleaningUp = 2, kDead = 3 };

// "Starting Up", "Running", "Cleaning Up", "Dead".
const char* StateText(EGUIState state);
// The name ("Quor Server" when empty), ": " and the state's text.
std::string BuildTitle(const std::string& name, EGUIState state);

// What the main window's title is made of, and the flags of the start-up
// and quit hand-shakes. Three threads write the state and the name: both
// change, and the title is built, under one lock, so a title never mixes
// an old name with a new state.
class CGUIStateMachine {
public:
    CGUIStateMachine() = default;
    CGUIStateMachine(const CGUIStateMachine&) = delete;
    CGUIStateMachine& operator=(const CGUIStateMachine&) = delete;

    void SetState(EGUIState state);
    void SetTitleName(const std::string& name);
    EGUIState GetState() const;
    std::string Title() const;

    // The start-up timer's one tick: Running unless the kernel ended or a
    // quit was asked for. True when the state changed.
    bool OnStartupTick();
    // A quit request: Cleaning Up. True when the kernel still runs (ask it
    // to shut down), false when it has ended (end the message loop).
    bool OnQuitRequest();
    void SetQuitRequested() { quitRequested_ = true; }
    // The kernel's main came back: Dead.
    void OnKernelEnded();
    bool KernelEnded() const { return kernelEnded_; }
    bool QuitRequested() const { return quitRequested_; }

private:
    mutable CReaderWriterLock lock_;
    EGUIState state_ = EGUIState::kStartingUp;
    std::string name_;
    std::atomic<bool> kernelEnded_{false};
    std::atomic<bool> quitRequested_{false};
};

}  // namespace UGUIWin32
