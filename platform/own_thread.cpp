// The thread layout of the Windows backend: the program keeps the main
// thread and the console's window thread is a thread of its own. Windows
// lets any thread own a window; each desktop backend sleeps in its system's
// own sleep.
#include "platform/platform.h"

#include <system_error>
#include <thread>

namespace {

std::thread windowThread;

} // namespace

// The program keeps the main thread.
bool startProgramThread(int (*)())
{
    return false;
}

int serveWindowSystem()
{
    return 0;
}

bool startWindowThread(void (*body)(), std::string& error)
{
    if (windowThread.joinable()) {
        error = "the window thread runs already";
        return false;
    }
    try {
        windowThread = std::thread(body);
    } catch (const std::system_error& e) {
        error = std::string("the window thread could not start: ") + e.what();
        return false;
    }
    return true;
}

void joinWindowThread()
{
    if (windowThread.joinable()) {
        windowThread.join();
    }
}

bool startWindowPasses(void (*)())
{
    return false;
}

void wakeWindowPasses() {}

void stopWindowPasses() {}
