/*
 * Keeps the server's state and name and builds the window title from them. Changes to either go
 * through one lock, and two atomic flags, kernel ended and quit requested, hold back the start-up
 * tick.
 */
#include "gui/GuiState.h"

namespace UGUIWin32 {

const char* StateText(EGUIState state) {
    switch (state) {
        case EGUIState::kStartingUp: return "Starting Up";
        case EGUIState::kRunning: return "Running";
        case EGUIState::kCleaningUp: return "Cleaning Up";
        case EGUIState::kDead: return "Dead";
    }
    // Reached only by a value outside the four states.
    return "";
}

std::string BuildTitle(const std::string& name, EGUIState state) {
    // An empty name in state kRunning gives "Quor Server: Running".
    return (name.empty() ? std::string("Quor Server") : name) + ": " + StateText(state);
}

void CGUIStateMachine::SetState(EGUIState state) {
    CReaderWriterLock::CExclusive hold(lock_);
    state_ = state;
}

void CGUIStateMachine::SetTitleName(const std::string& name) {
    CReaderWriterLock::CExclusive hold(lock_);
    name_ = name;
}

EGUIState CGUIStateMachine::GetState() const {
    CReaderWriterLock::CExclusive hold(lock_);
    return state_;
}

std::string CGUIStateMachine::Title() const {
    CReaderWriterLock::CExclusive hold(lock_);
    return BuildTitle(name_, state_);
}

bool CGUIStateMachine::OnStartupTick() {
    if (kernelEnded_ || quitRequested_) return false;
    CReaderWriterLock::CExclusive hold(lock_);
    // Dead may have come between the test and the lock.
    if (kernelEnded_ || state_ != EGUIState::kStartingUp) return false;
    state_ = EGUIState::kRunning;
    return true;
}

bool CGUIStateMachine::OnQuitRequest() {
    SetState(EGUIState::kCleaningUp);
    return !kernelEnded_;
}

void CGUIStateMachine::OnKernelEnded() {
    // Raised before Dead is stored, so a tick that gets the lock in between still leaves Running
    // unset.
    kernelEnded_ = true;
    SetState(EGUIState::kDead);
}

}  // namespace UGUIWin32
