// The SDL backend's insides, shared by its parts: the window record and what
// each part offers the others. Nothing outside the backend includes it.
//
// Every function here runs on the thread that owns the window (the main
// thread, see main_thread.cpp), except where it says otherwise.
#pragma once

#include "platform/platform.h"
#include "platform/sdl_keys.h"

#include <SDL.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct SdlWindow;

// The two ways of putting the surface on the screen, one interface: the
// window's own framebuffer where the video driver has one (X11,
// sdl_framebuffer.cpp), else a renderer with a streaming texture that
// enlarges it (Wayland, sdl_renderer.cpp).
struct SdlPresenter {
    // Makes what the path needs, once; false, saying why, when the window
    // cannot be drawn on this way. Called again after the window is shown.
    bool (*start)(SdlWindow& sdl, std::string& error);
    // Shows surface rows firstRow..lastRow, a valid span of the picture;
    // blackRows as presentRows has it.
    void (*present)(SdlWindow& sdl, const uint32_t* pixels, int firstRow, int lastRow,
                    const uint8_t* blackRows);
    void (*stop)(SdlWindow& sdl);
};
extern const SdlPresenter framebufferPresenter;
extern const SdlPresenter rendererPresenter;

struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_Cursor* cursor = nullptr;
    int width = 0;
    int height = 0;
    // The window's size in SDL's window units, which are pixels on X11 and
    // the desktop's logical units on a scaled Wayland output.
    int windowedWidth = 0;
    int windowedHeight = 0;
    bool fullScreen = false;
    // Full screen as the window system's own state rather than a borderless
    // window moved over the display, which only X11 allows.
    bool systemFullScreen = false;
    const SdlPresenter* presenter = nullptr;
    // Only on the renderer path.
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    // Only on the framebuffer path: one surface row of an enlarged picture;
    // the window surface last blanked, and which of its rows are black.
    std::vector<uint32_t> scaledRow;
    const void* blankedPixels = nullptr;
    std::vector<uint8_t> blackSurfaceRows;
    std::deque<PlatformEvent> pending;
    bool pumped = false; // events were fetched since the last empty poll
    SdlKeyboard keyboard;
};

SdlWindow& sdlWindow();

// sdl_window_system.cpp: SDL keeps one reference count per subsystem without
// a lock of its own; video starts and stops under this lock, and audio, on
// the program's thread, too.
std::mutex& sdlSubsystemMutex();
// For a window opened with nobody having started the window system: starts
// it, and closing that window stops it again.
bool startWindowSystemForWindow(std::string& error);
void stopWindowSystemForWindow();

// sdl_desktop_scale.cpp: sizes the (hidden) window to the whole step that
// suits the desktop and centres it again.
void sizeForDesktop(SdlWindow& sdl);

// sdl_full_screen.cpp: full screen as the window system has it (Wayland) or
// as a borderless window over the whole display (X11); false when it fails.
bool presentFullScreen(SdlWindow& sdl);

// sdl_screen_reader.cpp: the screen reader's service (screen_reader.h), set
// up with the window and stopped before it closes; the picture's place on
// the screen, told again whenever the window moves, changes size or switches
// full screen. The title, the focus, the first picture and the look before
// each wait go to it straight from where the window has them.
void startWindowScreenReader(SdlWindow& sdl, const std::string& titleUtf8);
void stopWindowScreenReader();
void noteWindowPlace(SdlWindow& sdl);
// The window's X display (an Xlib Display*, kept opaque here so that Xlib's
// macros stay out of this header), for the accessibility bus's address and
// the X resources; null off X11.
void* xDisplayOf(SDL_Window* window);

// sdl_quirks.cpp: fixes of the libraries under SDL.
// Xlib writes window titles in the C library's character type locale: a
// UTF-8 one, set while no other thread runs.
void useUtf8CharacterType();
// Keeps ALSA's page of complaints about a missing sound card off stderr, once
// SDL's audio has started (program's thread).
void silenceAlsa();
