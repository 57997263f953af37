// The screen record shared by the console and the pixel operations: the
// window surface, its changed-row flags and the screen lock that guards both.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TextConsole {
    int columns = 0;
    int rows = 0;
    int cellWidth = 8;
    int cellHeight = 8;
    int cursorColumn = 0; // 0-based
    int cursorRow = 0;    // 0-based
    bool deferredScroll = false;
};

struct Screen {
    std::mutex lock; // guards pixels, changedRows, palette and the key queue
    bool open = false;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;        // width * height, 0xAARRGGBB, rows top to bottom
    std::vector<uint8_t> changedRows;    // one per pixel row; non-zero: copy it again
    std::array<uint32_t, 256> palette{}; // colour table kept between bitmap loads
    uint32_t foreground = 0xFFFFFFFF;
    uint32_t background = 0;
    std::string title;         // Windows-1252 bytes
    bool titleChanged = false; // the window thread passes the title on
    bool fullScreen = false;
    TextConsole text;
    std::thread windowThread;
    std::atomic<bool> stopRequested{false};
    // The window thread's next pass now: it is to stop, or the program waits
    // for a key with rows not yet shown.
    std::atomic<bool> wakeRequested{false};
    // Guarded by lock. Idle: the window thread sleeps until something changes,
    // and the first change wakes it. Otherwise changes wait to be shown, the
    // oldest of them made at firstChangeAt.
    bool windowThreadIdle = false;
    std::chrono::steady_clock::time_point firstChangeAt{};
};

Screen& screen();

// Asks the window thread for its next pass now rather than after its sleep.
// The caller does not hold the screen lock.
void wakeWindowThread(Screen& s);
// Whether some row changed since the window thread last copied; the caller
// holds the lock.
bool rowsWaitingToBeShown(const Screen& s);

// Queues a key code count times, dropping the oldest when the 16 slots are
// full; the caller holds the lock.
void postKey(int32_t code, int count);

// Marks pixel rows first..last changed, and has the window thread show them
// within its refresh interval; the caller holds the lock.
void markRowsChanged(Screen& s, int firstRow, int lastRow);
// Has the window thread show what changed within its refresh interval: called
// by whatever changes the screen without marking rows; the caller holds the lock.
void noteScreenChanged(Screen& s);

// Fills whole pixel rows firstRow..endRow - 1 with colour (the flags are the
// caller's); the caller holds the lock.
void fillSurfaceRows(Screen& s, int firstRow, int endRow, uint32_t colour);
