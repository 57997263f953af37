// Full screen and back. Where the window system has a full screen of its own
// (Wayland, where the compositor places windows and ignores moves) it is
// used; on X11, where without a window manager the window keeps its size
// when SDL asks for full screen, it is a borderless window over the whole
// display. Either way the picture is enlarged by the screen's whole step.
#include "platform/sdl_window.h"

#include <algorithm>

namespace {

// The window system's full screen: the window becomes the output's size.
bool setSystemFullScreen(SdlWindow& sdl, bool fullScreen)
{
    if (SDL_SetWindowFullscreen(sdl.window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        return false;
    }
    if (!fullScreen) {
        SDL_SetWindowSize(sdl.window, sdl.windowedWidth, sdl.windowedHeight);
    }
    return true;
}

bool presentWindowed(SdlWindow& sdl)
{
    if (sdl.systemFullScreen) {
        return setSystemFullScreen(sdl, false);
    }
    int display = SDL_GetWindowDisplayIndex(sdl.window);
    display = std::max(display, 0);
    SDL_SetWindowSize(sdl.window, sdl.windowedWidth, sdl.windowedHeight);
    SDL_SetWindowBordered(sdl.window, SDL_TRUE);
    SDL_SetWindowPosition(sdl.window, static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                          static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)));
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    return w == sdl.windowedWidth && h == sdl.windowedHeight &&
           SDL_GetWindowSurface(sdl.window) != nullptr;
}

} // namespace

bool presentFullScreen(SdlWindow& sdl)
{
    if (sdl.systemFullScreen) {
        return setSystemFullScreen(sdl, true);
    }
    const int display = SDL_GetWindowDisplayIndex(sdl.window);
    SDL_Rect bounds{};
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
        return false;
    }
    if (bounds.w < sdl.width || bounds.h < sdl.height) {
        return false; // the picture would not fit at its own size
    }
    SDL_SetWindowBordered(sdl.window, SDL_FALSE);
    SDL_SetWindowPosition(sdl.window, bounds.x, bounds.y);
    SDL_SetWindowSize(sdl.window, bounds.w, bounds.h);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    SDL_Surface* surface = SDL_GetWindowSurface(sdl.window);
    return w == bounds.w && h == bounds.h && surface != nullptr && surface->w >= sdl.width &&
           surface->h >= sdl.height;
}

bool setFullScreen(bool fullScreen)
{
    SdlWindow& sdl = sdlWindow();
    if (sdl.window == nullptr) {
        return false;
    }
    if (fullScreen == sdl.fullScreen) {
        return true;
    }
    const bool switched = fullScreen ? presentFullScreen(sdl) : presentWindowed(sdl);
    if (!switched) {
        // Back to the presentation we had; it worked a moment ago.
        if (fullScreen) {
            presentWindowed(sdl);
        } else {
            presentFullScreen(sdl);
        }
        return false;
    }
    sdl.fullScreen = fullScreen;
    // A surface of another size: what is known of the old one's rows goes.
    sdl.blankedPixels = nullptr;
    SDL_RaiseWindow(sdl.window);
    SDL_SetWindowInputFocus(sdl.window);
    noteWindowPlace(sdl);
    return true;
}
