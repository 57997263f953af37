// The thin layer between the console and the windowing system.
//
// Exactly one backend is linked into each executable: the sdl_*.cpp parts for
// the program on Linux, win32_platform.cpp on Windows, web_platform.cpp in a
// web page, fake_platform.cpp for the unit tests. Nothing of the windowing
// system's own types appears here. Every function runs on the window thread
// except startProgramThread and serveWindowSystem (on the main thread),
// startWindowSystem,
// stopWindowSystem, interruptWindowWait, playTone, sleepMilliseconds and the
// thread-layout functions (on the program's thread).
//
// The platform knows nothing of the console: the console hands it its text
// as plain values (ScreenText) for screen readers.
#pragma once

#include "platform/accessible_text.h"

#include <cstdint>
#include <string>

// Keys that matter to the key codes, named after their position on a US
// keyboard. Letters are physical positions, whatever the layout types.
enum class Key : uint8_t {
    None,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Enter,
    Escape,
    Tab,
    Backspace,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    // The keypad as keys; with Num Lock on its digits also arrive as text.
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadPeriod,
    KeypadEnter,
    Shift,
    Control,
    Alt,
    CapsLock,
    NumLock,
    Other,
};

struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool numLock = false;
};

enum class PlatformEventType : uint8_t {
    None,
    Repaint,           // the window's pixels were lost and must be copied again
    ActivationChanged, // gained or lost the keyboard focus (see active)
    KeyDown,           // a key went down or auto-repeated (key, modifiers, repeat)
    TextInput,         // one typed character (codePoint, modifiers)
    CloseRequest,      // the close box or the window menu's Close
    Maximize,          // the maximize button
    FullScreenToggle,  // Alt+Enter; its Enter is not delivered as a key
};

struct PlatformEvent {
    PlatformEventType type = PlatformEventType::None;
    Key key = Key::None;
    KeyModifiers modifiers{};
    bool repeat = false;
    char32_t codePoint = 0;
    bool active = false;
};

struct WindowRequest {
    int width = 0;
    int height = 0;
    std::string titleUtf8;
    bool fullScreen = false;
};

// Connects to the window system before the window thread starts; the
// backend runs it where its window system wants it (SDL: on the main thread).
// On failure returns false and says why (for example that no display could be
// opened); SDL gives that answer again, without trying, until it is stopped.
// Stopping it, after the window thread has ended, undoes it.
bool startWindowSystem(std::string& error);
void stopWindowSystem();

// Creates the window, centred, raised and focused; starts the window system
// itself when nobody has, and closing the window then stops it again. On
// failure returns false and says why in error.
bool openPlatformWindow(const WindowRequest& request, std::string& error);
void closePlatformWindow();
void setPlatformTitle(const std::string& titleUtf8);

// Copies surface rows firstRow..lastRow (inclusive) to the screen. The surface
// is request.width * request.height pixels of 0xAARRGGBB; the top byte is ignored.
// blackRows, when given, holds one flag per surface row, non-zero for a row
// known to be black (0 but the top byte) without looking at it: a backend
// whose own copy of that row is black already need not write it.
void presentRows(const uint32_t* surface, int firstRow, int lastRow,
                 const uint8_t* blackRows = nullptr);

// Takes the next pending window event; false when none is pending.
bool pollPlatformEvent(PlatformEvent& event);

enum class WindowWait : uint8_t {
    Events,      // the window system has something for the window thread
    Interrupted, // interruptWindowWait was called
    TimedOut,
};

// Sleeps until the window system has an event for the window, until
// interruptWindowWait is called or until timeoutMs have passed, whichever
// comes first. Events already fetched from the window system count, so none
// waits for the timeout. A backend that cannot wait for its window system
// returns Events after at most 10 ms, so that the window thread polls it.
WindowWait waitForWindowEvents(int timeoutMs);
// Ends the window thread's wait, or its next one at once; any thread may call
// it while the window is open.
void interruptWindowWait();

// Switches between the centred window and full-screen presentation. Returns
// false, keeping the current presentation, when the switch fails.
bool setFullScreen(bool fullScreen);

// Gives the calling (window) thread above-normal priority where the system
// lets the user have it; otherwise it stays as it was.
void raiseWindowThreadPriority();

// Keeps the screen saver off while the window is open; restore puts back the
// setting found by suspend.
void suspendScreenSaver();
void restoreScreenSaver();

// The thread layout is the backend's, chosen when linking. main first
// offers the program to startProgramThread:
// - SDL (main_thread.cpp) keeps the main thread for the window system, as
//   SDL asks: it starts the window system there while it is the only
//   thread, runs program on a thread of its own, named "program", and
//   returns true; main then calls serveWindowSystem, which runs the window
//   thread's body and the window system's start and stop on the main thread
//   until program returns, and gives its result (or the process ends inside
//   program, as endProgram ends it). A program that opens its window
//   without this (a tool) gets the window thread as a thread of its own;
// - Windows (own_thread.cpp) and a web page return false: main runs the
//   program itself, which keeps the main thread (a page's Asyncify cannot
//   return into a sleep through a call by pointer). On Windows the window
//   thread is a thread of its own; a web page has one thread: there
//   startWindowPasses returns true, and the backend runs pass on the
//   program's thread whenever that thread gives the page back to the
//   browser (in sleepMilliseconds, while it waits for the browser's
//   storage), when an event arrives meanwhile, and at wakeWindowPasses;
//   elsewhere it returns false and the console starts its window thread
//   with startWindowThread.
// The others run on the program's thread.
bool startProgramThread(int (*program)());
int serveWindowSystem();
// Runs body, the window thread's whole life, where the layout puts it;
// false, saying why, when it cannot start. joinWindowThread returns once body
// has returned.
bool startWindowThread(void (*body)(), std::string& error);
void joinWindowThread();
bool startWindowPasses(void (*pass)());
void wakeWindowPasses();
void stopWindowPasses();

// Screen readers. While one listens (on the accessibility bus, or always in a
// page, whose text mirror the browser reads), the window thread hands over
// the console's text after each pass that changed it; when none listens,
// nothing is to be built. A reader that begins to listen ends the window
// thread's wait (interruptWindowWait), so that its next pass hands over the
// whole text at once. Either may be called from the window thread.
bool screenReaderListening();
void publishScreenText(const ScreenText& text);

// Suspends the calling thread for the whole time, never less; in a web page
// the page handles its events and runs the window passes meanwhile.
void sleepMilliseconds(int durationMs);

// Sounds a tone and returns when it has ended (silence of the same length
// when there is no audio device). Runs on the program's thread.
void playTone(int frequencyHz, int durationMs);

// The program's 32 x 32 icon: a white question mark on a blue square, rows
// top to bottom, 0xAARRGGBB with full alpha.
inline constexpr int iconSize = 32;
const uint32_t* programIcon();
