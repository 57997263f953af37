// The yardstick for idle CPU and wake-ups: a loop that only sleeps, the given
// number of milliseconds each time (20 by default), until it is killed.
#if defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

#include <cstdlib>

int main(int argc, char** argv)
{
    const int sleepMs = argc > 1 ? std::atoi(argv[1]) : 20;
    for (;;) {
#if defined(_WIN32)
        Sleep(static_cast<DWORD>(sleepMs));
#else
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
#endif
    }
}
