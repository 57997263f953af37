// Turns the platform's key, text and close events into key codes.
#pragma once

#include "platform.h"

// Queues the codes that one window event gives (none for most events). Runs on
// the window thread with the screen lock held. windowActive tells whether the
// window has the keyboard focus.
void queueKeysForEvent(const PlatformEvent& event, bool windowActive);
