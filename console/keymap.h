// Turns the platform's key, text and close events into key codes.
#pragma once

#include "platform/platform.h"

// Queues the codes that one window event gives (none for most events). Runs on
// the window thread with the screen lock held. windowActive tells whether the
// window has the keyboard focus.
//
// Text events give the character's code page 437 code; control characters
// (below 32, and 127) in text are ignored, since their keys give them. Text
// that arrives while Alt is held without Ctrl is dropped: it is the echo of
// an Alt combination, whose key-down gave the code. A backend should report
// AltGr as Ctrl+Alt (as Windows does) or as no modifier at all, so that the
// characters it types on other layouts are kept.
void queueKeysForEvent(const PlatformEvent& event, bool windowActive);
