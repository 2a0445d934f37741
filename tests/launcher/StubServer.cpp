// Stands in for the server in the launcher's tests: writes where it was
// started and with what command line into "started.txt" there.

#include <windows.h>

#include <fstream>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int show) {
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    std::ofstream("started.txt.part") << current << '\n' << commandLine << '\n' << show << '\n';
    MoveFileA("started.txt.part", "started.txt");
    return 0;
}
