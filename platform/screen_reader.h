// The window on the accessibility bus (Linux desktops): started with the
// window, a thread of its own finds out whether assistive technology is
// active and, only then, connects to the accessibility bus and serves the
// window's objects there until the window closes. The backend tells it the
// title, the focus and the window's place; the console's text arrives
// through publishScreenText (platform.h), which this file implements.
#pragma once

#include "platform/atspi.h"

#include <string>

// xDisplay is the window's X display (an Xlib Display), or null off X11.
void startScreenReaderService(const std::string& titleUtf8, const WindowGeometry& geometry,
                              void* xDisplay);
// Ends the thread and the connection; the window may close then.
void stopScreenReaderService();

void noteScreenReaderTitle(const std::string& titleUtf8);
void noteScreenReaderFocus(bool active);
void noteScreenReaderGeometry(const WindowGeometry& geometry);

// Where the accessibility bus is, when assistive technology is active: asked
// of the session bus (org.a11y.Status, then org.a11y.Bus.GetAddress), else
// taken from the X root window's AT_SPI_BUS property (over xDisplay, when not
// null) when the session bus cannot say; empty when nothing is active. Never
// starts a service.
std::string findAccessibilityBus(int timeoutMs, void* xDisplay);
