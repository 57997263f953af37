// A browser's key-down (KeyboardEvent) turned into our events. Apart from the
// page so that the unit tests run it, with the shared key map, on the desktop.
#pragma once

#include "platform/platform.h"

#include <string_view>
#include <vector>

struct BrowserKeyDown {
    std::string_view code; // KeyboardEvent.code: the physical key ("KeyQ", "ArrowUp")
    std::string_view key;  // KeyboardEvent.key, UTF-8: the character typed, or the key's name
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool meta = false; // the Command or Windows key
    bool repeat = false;
};

// Appends what the key-down gives: a key-down event and, where the key types
// a character, a text event, as the desktop backends give them; or the
// full-screen switch for Alt+Enter. False, with nothing appended, for a key
// left to the browser (with the Command or Windows key held).
bool translateBrowserKeyDown(const BrowserKeyDown& down, std::vector<PlatformEvent>& events);
