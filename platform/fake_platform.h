// Controls of the fake backend for the unit tests: a memory framebuffer that
// records what the window thread copied, and an event queue the test fills.
#pragma once

#include "platform.h"

#include <string>
#include <utility>
#include <vector>

struct FakeWindowState {
    bool open = false;
    WindowRequest request;
    std::string titleUtf8;
    bool fullScreen = false;
    bool screenSaverSuspended = false;
    std::vector<uint32_t> shown; // the pixels as last copied to the "screen"
    int presentCalls = 0;
    std::vector<std::pair<int, int>> tones; // frequency and duration of each tone
};

// The next openPlatformWindow calls fail, windowed and full-screen separately.
void setFakeWindowFailures(bool windowed, bool fullScreen);
void setFakeFullScreenFailure(bool fails);
// The thread layout of a web page from the next openWindow on: no window
// thread; the console's passes run in pause and when the console wakes them.
void setFakePassesOnProgramThread(bool onProgramThread);
void pushFakeEvent(const PlatformEvent& event);
// Waits until the window thread has taken every pushed event and then made
// one more full pass, so that the rows it changed have been copied too.
void waitForFakeWindowPasses();
// Makes the window thread's next event poll wait inside until released, the
// way Windows' modal loop keeps it there while the window is dragged; returns
// once the thread waits there.
void holdFakeEventPoll();
void releaseFakeEventPoll();
FakeWindowState fakeWindowState();
void resetFakePlatform();
