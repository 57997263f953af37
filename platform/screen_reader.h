// The window on the accessibility bus (Linux desktops). Once the window has
// shown its first picture, its thread looks (a question to the session bus,
// or the X root window) whether assistive technology is active and, only
// then, starts a thread of its own that connects to the accessibility bus
// and serves the window's objects there until the window closes. The backend
// tells it the title, the focus and the window's place; the console's text
// arrives through publishScreenText (platform.h), which this file implements.
// Every function here runs on the window's thread.
#pragma once

#include "platform/atspi.h"

#include <string>

// xDisplay is the window's X display (an Xlib Display), or null off X11.
void startScreenReaderService(const std::string& titleUtf8, const WindowGeometry& geometry,
                              void* xDisplay);
// Ends the thread and the connection; the window may close then.
void stopScreenReaderService();

// The window's first picture is on the screen (presentRows, under the screen
// lock): the look is due. It runs in lookForScreenReaderIfDue, which the
// window's thread calls where it holds no lock (before it waits for events).
void noteFramePresented();
void lookForScreenReaderIfDue();

void noteScreenReaderTitle(const std::string& titleUtf8);
// Gaining the focus also looks again when nothing was active at the last
// look, at most every 3 s: a reader turned on meanwhile is found.
void noteScreenReaderFocus(bool active);
void noteScreenReaderGeometry(const WindowGeometry& geometry);
