#pragma once

#include <windows.h>

#include <string>

#include "gui/GuiState.h"

namespace UGUIWin32 {

extern const char* const kCommunityWebsite;
extern const char* const kUserDocumentation;
extern const char* const kWebInterfaceCaption;
extern const char* const kWebInterfaceText;

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Exit and closing the main window: Cleaning Up, Close greyed, then the
// kernel's shutdown, or the end of the message loop once the kernel ended.
void RequestQuit();
// Each stores its value and rebuilds the title.
void SetState(EGUIState state);
void SetTitleName(const std::string& name);
// Sets the title from the state and the name of this moment; from another
// thread the window thread does it, so the latest values always win.
void UpdateTitle();
void Reload();
void EditConfiguration();

}  // namespace UGUIWin32
