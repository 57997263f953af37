// KeyQueue: the 16-slot ring of key codes between the window thread and the
// program's thread, guarded by the screen lock.
#include "console/console.h"
#include "console/screen.h"
#include "platform/platform.h"

#include <array>

namespace {

struct KeyQueue {
    std::array<int32_t, 16> slots{};
    size_t readIndex = 0;
    size_t writeIndex = 0;
};

KeyQueue keyQueue;

// With no key waiting the program is about to wait, so what it drew is
// complete: the window thread shows it now rather than at the end of its
// sleep. Both key readers do this.
int32_t takeKey()
{
    Screen& s = screen();
    bool unshown = false;
    {
        std::lock_guard lock(s.lock);
        if (keyQueue.readIndex != keyQueue.writeIndex) {
            const int32_t code = keyQueue.slots[keyQueue.readIndex];
            keyQueue.readIndex = (keyQueue.readIndex + 1) % keyQueue.slots.size();
            return code;
        }
        unshown = rowsWaitingToBeShown(s);
    }
    if (unshown) {
        wakeWindowThread(s);
    }
    return 0;
}

} // namespace

void postKey(int32_t code, int count)
{
    for (int i = 0; i < count; ++i) {
        keyQueue.slots[keyQueue.writeIndex] = code;
        keyQueue.writeIndex = (keyQueue.writeIndex + 1) % keyQueue.slots.size();
        if (keyQueue.writeIndex == keyQueue.readIndex) {
            keyQueue.readIndex = (keyQueue.readIndex + 1) % keyQueue.slots.size();
        }
    }
}

std::string pollKey()
{
    const int32_t code = takeKey();
    if (code == 0) {
        return {};
    }
    if (code >= 1 && code <= 255) {
        return std::string(1, static_cast<char>(code));
    }
    return {static_cast<char>(0xFF), static_cast<char>((code >> 8) & 0xFF)};
}

bool keyWaiting()
{
    Screen& s = screen();
    bool unshown = false;
    {
        std::lock_guard lock(s.lock);
        if (keyQueue.readIndex != keyQueue.writeIndex) {
            return true;
        }
        unshown = rowsWaitingToBeShown(s);
    }
    if (unshown) {
        wakeWindowThread(s);
    }
    return false;
}

void pause(int milliseconds)
{
    sleepMilliseconds(milliseconds);
}
