// The desktop's scale and the window's size: the whole step that suits the
// desktop (GDK_SCALE, else Xft.dpi on X11; the output's scale on Wayland),
// or the user's VELMARROW_SCALE, as far as the screen has room.
#include "platform/sdl_window.h"
#include "platform/window_scale.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <SDL_syswm.h>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace {

#if defined(__linux__) && defined(SDL_VIDEO_DRIVER_X11)
// Xft.dpi from the X resources that SDL's own display connection fetched
// when it opened (SDL reports neither them nor a DPI on X11), through the
// libX11 SDL has loaded: no connection of our own. 0 when not set.
int xResourceScale(SDL_Window* window)
{
    auto* display = static_cast<Display*>(xDisplayOf(window));
    if (display == nullptr) {
        return 0;
    }
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) {
        return 0;
    }
    using ResourceString = char* (*)(Display*);
    auto* resources = reinterpret_cast<ResourceString>(dlsym(x11, "XResourceManagerString"));
    const char* text = resources != nullptr ? resources(display) : nullptr;
    const int scale = text != nullptr ? scaleFromXResources(text) : 0;
    dlclose(x11);
    return scale;
}
#else
int xResourceScale(SDL_Window*)
{
    return 0;
}
#endif

// Pixels per window unit: the output's scale where SDL sizes windows in
// logical units (Wayland with high-density drawing allowed), else 1.
int pixelsPerUnit(const SdlWindow& sdl)
{
    int w = 0;
    int h = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    SDL_GetWindowSizeInPixels(sdl.window, &pixelWidth, &pixelHeight);
    return w > 0 && pixelWidth > w ? pixelWidth / w : 1;
}

int desktopScale(SDL_Window* window, int unitScale)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::string_view(driver) == "x11") {
        const int gdkScale = parseWindowScale(SDL_getenv("GDK_SCALE"));
        return gdkScale > 0 ? gdkScale : std::max(1, xResourceScale(window));
    }
    return unitScale;
}

} // namespace

void sizeForDesktop(SdlWindow& sdl)
{
    const int unitScale = pixelsPerUnit(sdl);
    ScaleRequest scale;
    scale.desktopScale = desktopScale(sdl.window, unitScale);
    scale.overrideScale = parseWindowScale(SDL_getenv("VELMARROW_SCALE"));
    scale.pictureWidth = sdl.width;
    scale.pictureHeight = sdl.height;
    SDL_Rect usable{};
    const int display = std::max(SDL_GetWindowDisplayIndex(sdl.window), 0);
    if (SDL_GetDisplayUsableBounds(display, &usable) == 0) {
        scale.usableWidth = usable.w * unitScale;
        scale.usableHeight = usable.h * unitScale;
    }
    const int step = chooseWindowScale(scale);
    const std::string notFitting = scaleNotFittingText(scale, step);
    if (!notFitting.empty()) {
        std::fprintf(stderr, "velmarrow: %s\n", notFitting.c_str());
    }
    // In units, rounded up: a step that the output's scale does not divide
    // leaves a margin of a pixel or two, which stays black.
    sdl.windowedWidth = (sdl.width * step + unitScale - 1) / unitScale;
    sdl.windowedHeight = (sdl.height * step + unitScale - 1) / unitScale;
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    if (w != sdl.windowedWidth || h != sdl.windowedHeight) {
        SDL_SetWindowSize(sdl.window, sdl.windowedWidth, sdl.windowedHeight);
        SDL_SetWindowPosition(sdl.window, static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                              static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)));
    }
}
