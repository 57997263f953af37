// The desktop thread layout: the console's window thread is a thread of its
// own, and the program's thread sleeps in the system's sleep.
#include "platform.h"

#include <chrono>
#include <thread>

bool startWindowPasses(void (*)())
{
    return false;
}

void wakeWindowPasses() {}

void stopWindowPasses() {}

void sleepMilliseconds(int milliseconds)
{
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}
