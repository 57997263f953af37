// The SDL backend's part for screen readers: the service (screen_reader.cpp)
// set up with the window and stopped before it closes, and what it cannot
// ask SDL itself, told from the thread that owns the window: where the
// picture lies on the screen and how much it is enlarged, and the X display.
#include "platform/screen_reader.h"
#include "platform/sdl_window.h"
#include "platform/window_scale.h"

// After the backend's own headers: Xlib's macros (None, Status) stay out of them.
#include <SDL_syswm.h>

#include <algorithm>

namespace {

// Where the picture lies on the screen and its enlargement, for the extents
// that screen readers (and magnifiers) ask for.
WindowGeometry pictureGeometry(const SdlWindow& sdl)
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(sdl.window, &x, &y);
    SDL_GetWindowSizeInPixels(sdl.window, &width, &height);
    const Placement p = placePicture(width, height, sdl.width, sdl.height);
    WindowGeometry geometry;
    geometry.x = x + p.x;
    geometry.y = y + p.y;
    geometry.scale = p.scale;
    geometry.width = sdl.width * p.scale;
    geometry.height = sdl.height * p.scale;
    return geometry;
}

} // namespace

void* xDisplayOf(SDL_Window* window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        return info.info.x11.display;
    }
#else
    (void)window;
#endif
    return nullptr;
}

void startWindowScreenReader(SdlWindow& sdl, const std::string& titleUtf8)
{
    startScreenReaderService(titleUtf8, pictureGeometry(sdl), xDisplayOf(sdl.window));
}

void stopWindowScreenReader()
{
    stopScreenReaderService();
}

void noteWindowPlace(SdlWindow& sdl)
{
    if (sdl.window != nullptr) {
        noteScreenReaderGeometry(pictureGeometry(sdl));
    }
}
