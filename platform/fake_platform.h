// Controls of the fake backend for the unit tests: a memory framebuffer that
// records what the window thread copied, and an event queue the test fills.
#pragma once

#include "platform/platform.h"

#include <string>
#include <thread>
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
    // Where the window system's work ran: its latest start and stop, and the
    // window's opening (the window thread).
    bool windowSystemStarted = false;
    std::thread::id startedOn;
    std::thread::id stoppedOn;
    std::thread::id openedOn;
    // What the console handed over for screen readers, the latest first.
    ScreenText screenText;
    int screenTextsPublished = 0;
};

// Whether a screen reader listens from now on; a change ends the window
// thread's wait, as a reader that starts to listen does.
void setFakeScreenReader(bool listening);

// The next openPlatformWindow calls fail, windowed and full-screen separately.
void setFakeWindowFailures(bool windowed, bool fullScreen);
void setFakeFullScreenFailure(bool fails);
// The thread layout of a web page from the next openWindow on: no window
// thread; the console's passes run in pause and when the console wakes them.
void setFakePassesOnProgramThread(bool onProgramThread);
void pushFakeEvent(const PlatformEvent& event);
// Waits until the window thread has taken every pushed event and then made
// two more whole passes, the last one asked for by this call, so that every
// changed row has been copied: an asked-for pass copies all of them.
void waitForFakeWindowPasses();
// Makes the window thread's next event poll wait inside until released, the
// way Windows' modal loop keeps it there while the window is dragged; returns
// once the thread waits there.
void holdFakeEventPoll();
void releaseFakeEventPoll();

// What the window thread did with waitForWindowEvents and its loop.
struct FakeWaitRecord {
    long passes = 0;      // event polls that found nothing: one per pass of the loop
    long waits = 0;       // calls of waitForWindowEvents
    long interrupts = 0;  // calls of interruptWindowWait
    bool waiting = false; // inside waitForWindowEvents now
    int timeoutMs = 0;    // the timeout of the latest wait
};
FakeWaitRecord fakeWaitRecord();
// Waits (up to 10 s) until the window thread sleeps in a wait that began
// after the record since was taken and whose timeout is at least
// minimumTimeoutMs; false if it never does.
bool waitForFakeWindowSleep(const FakeWaitRecord& since, int minimumTimeoutMs);
FakeWindowState fakeWindowState();
void resetFakePlatform();
