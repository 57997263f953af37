// Turns Win32 window messages into platform events. Kept apart from the window
// so that the tests can feed it messages and modifier states directly.
#pragma once

#include "platform/platform.h"

#include <deque>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

struct MessageTranslator {
    bool active = true;                // WM_SYSKEYDOWN counts only while active
    char16_t pendingHighSurrogate = 0; // first half of a character outside the BMP
};

// What the window procedure does with a message once it has been translated.
enum class MessageOutcome : uint8_t {
    PassOn,  // on to DefWindowProcW
    Swallow, // return 0 without the default handling
    Paint,   // validate the region (BeginPaint/EndPaint), then return 0
};

// Appends the events that one message gives to events. modifiers is the
// keyboard state when the message was generated (GetKeyState).
MessageOutcome translateMessage(MessageTranslator& translator, UINT message, WPARAM wParam,
                                LPARAM lParam, const KeyModifiers& modifiers,
                                std::deque<PlatformEvent>& events);

// Our key from a key message's virtual key and lParam (scan code, extended
// flag). Letters go by scan code, that is by position, whatever the layout.
Key keyFromMessage(WPARAM virtualKey, LPARAM lParam);
