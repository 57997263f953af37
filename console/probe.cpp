/*
 * Reads and changes the screen record directly, holding the screen lock for each access; the
 * readers return copies that outlive the lock.
 */
#include "console/console_probe.h"
#include "console/screen.h"

#include <algorithm>

bool windowOpen()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return s.open;
}

void typeKeys(const std::string& keys)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    for (const char key : keys) {
        // The cast keeps bytes above 127 positive: 0xE4 queues 228, not -28 where char is signed.
        postKey(static_cast<uint8_t>(key), 1);
    }
}

std::vector<uint32_t> surfacePixels()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return {s.pixels.begin(), s.pixels.end()};
}

void fillSurfaceUnflagged(uint32_t colour)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    std::fill(s.pixels.begin(), s.pixels.end(), colour);
    // Otherwise a later fillSurfaceRows could take rows for already filled and leave this colour
    // standing.
    forgetFilledRows(s);
}

Palette screenPalette()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return s.palette;
}

void clearScreenPalette()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    s.palette.fill(0);
}
