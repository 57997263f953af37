// The desktop thread layout: the console's window thread is a thread of its
// own. Each desktop backend sleeps in its system's own sleep.
#include "platform/platform.h"

bool startWindowPasses(void (*)())
{
    return false;
}

void wakeWindowPasses() {}

void stopWindowPasses() {}
