// SDL's keyboard events turned into our events. Apart from the window so that
// the unit tests feed it events directly, as they do the Windows and web ones.
#pragma once

#include "platform/platform.h"

#include <SDL_events.h>

#include <deque>
#include <string_view>

struct SdlKeyboard {
    // SDL_GetModState is the state after every event pumped so far; a typed
    // character takes the state of the key event that came just before it.
    KeyModifiers keyModifiers{};
    // The key just taken typed a character of its own with Alt held: AltGr on
    // layouts that have it (SDL reports it as right Alt).
    bool altGraphText = false;
};

// What the window system knows about a key-down beyond the event, asked only
// while Alt is held: the character the key types on its own in the current
// layout (SDL_GetKeyFromScancode), and the text of the event right behind it
// in SDL's queue, empty when that is no text input.
struct KeyContext {
    SDL_Keycode ownKey = SDLK_UNKNOWN;
    std::string_view nextText;
};

// Letters by their physical position, every other key by what it is.
Key keyOf(const SDL_Keysym& keysym);
KeyModifiers modifiersOf(uint16_t mod);

// Appends what one key-down, key-up or text input gives: a key-down, the
// full-screen switch for Alt+Enter (once, however long it is held), nothing
// for AltGr's own key-down, one text event per code point (U+FFFD for each
// malformed byte). Other events append nothing.
void translateKeyboardEvent(SdlKeyboard& keyboard, const SDL_Event& event,
                            const KeyContext& context, std::deque<PlatformEvent>& events);
