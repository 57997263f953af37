// What tests, tools and benchmarks look at and drive behind the program's
// back: keys typed into the queue, the window surface and the screen
// palette. The program itself never uses these.
#pragma once

#include "imaging/codecs.h"

#include <cstdint>
#include <string>
#include <vector>

// Whether a window is open (and with it the window thread).
bool windowOpen();
// Queues each byte's code as a typed character would, oldest dropped when
// the 16 slots are full.
void typeKeys(const std::string& keys);
// A copy of the window surface, rows top first; empty with no window.
std::vector<uint32_t> surfacePixels();
// Sets every surface pixel without flagging a row, so that only what the
// window thread is asked to show changes on the screen.
void fillSurfaceUnflagged(uint32_t colour);
// The colours a bitmap's indices past its own table take, and a way back to
// the all-black table of a freshly opened window.
Palette screenPalette();
void clearScreenPalette();
