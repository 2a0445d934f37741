// A tiny program one folder above the server's: it starts the server from
// its own folder and ends, without a window of its own.

#include <windows.h>

#include "launcher/Launch.h"

// The exit status tells a caller whether the server was started.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return ULauncher::Launch() ? 0 : 1; }
