// thread_probe: what bare threads cost under Wine, beside the server's
// figures in the same run. A Windows program driven through its standard
// streams by hotline-bench.sh, which reads the process's memory from outside
// (Wine's view of /proc/self is not this process): it says "ready", and on
// a line from its input starts COUNT threads that only wait, with the stack
// the server's threads get; once all run it says "started" with how long
// each took from CreateThread to its first instruction, and ends on the
// next line.
//   thread_probe.exe [COUNT]

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

HANDLE gate = nullptr;
std::atomic<int> running{0};

struct Start {
    LARGE_INTEGER created{};
    LARGE_INTEGER first{};
};

DWORD WINAPI Wait(void* parameter) {
    QueryPerformanceCounter(&static_cast<Start*>(parameter)->first);
    ++running;
    WaitForSingleObject(gate, INFINITE);
    return 0;
}

bool ReadLine() {
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<Start> starts(static_cast<std::size_t>(count));
    std::printf("ready\n");
    std::fflush(stdout);
    if (!ReadLine()) return 1;
    for (Start& start : starts) {
        QueryPerformanceCounter(&start.created);
        HANDLE thread = CreateThread(nullptr, 0, &Wait, &start, 0, nullptr);
        if (thread == nullptr) return 1;
        CloseHandle(thread);
    }
    while (running < count) Sleep(10);
    Sleep(1000);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> delays;
    for (const Start& start : starts)
        delays.push_back(1000.0 * double(start.first.QuadPart - start.created.QuadPart) / double(frequency.QuadPart));
    std::sort(delays.begin(), delays.end());
    std::printf("started: CreateThread to first instruction %.2f ms median, %.2f ms at most\n",
                delays[delays.size() / 2], delays.back());
    std::fflush(stdout);
    ReadLine();
    SetEvent(gate);
    return 0;
}
