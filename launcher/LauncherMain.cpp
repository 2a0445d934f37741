// A tiny program one folder above the server's: it starts the server from
// its own folder and ends, without a window of its own.

#include <windows.h>

#include "launcher/Launch.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ULauncher::Launch();
    return 0;
}
