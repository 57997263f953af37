// The real backend, on SDL2: one software-drawn window and its events. The
// window is created, drawn, polled and destroyed on the thread that owns it,
// the main thread (main_thread.cpp).
//
// The other parts: sdl_window_system.cpp (video, the wait), sdl_framebuffer.cpp
// and sdl_renderer.cpp (presenting), sdl_full_screen.cpp, sdl_desktop_scale.cpp,
// sdl_keys.cpp, sdl_tone.cpp, sdl_screen_saver.cpp and sdl_quirks.cpp.
#include "platform/sdl_window.h"

#include "platform/screen_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

void setIcon(SDL_Window* window)
{
    // The icon is only read; SDL's surface type wants a non-const pointer.
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(programIcon()), iconSize, iconSize,
                                           32, iconSize * 4, SDL_PIXELFORMAT_ARGB8888);
    if (icon != nullptr) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
}

PlatformEvent eventOfType(PlatformEventType type)
{
    PlatformEvent event;
    event.type = type;
    return event;
}

void queueWindowEvent(SdlWindow& sdl, const SDL_WindowEvent& window)
{
    switch (window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: // the window surface is made anew
        if (window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            sdl.blankedPixels = nullptr;
        }
        sdl.pending.push_back(eventOfType(PlatformEventType::Repaint));
        if (window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            noteWindowPlace(sdl);
        }
        break;
    case SDL_WINDOWEVENT_MOVED:
        noteWindowPlace(sdl);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        PlatformEvent event = eventOfType(PlatformEventType::ActivationChanged);
        event.active = window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        sdl.pending.push_back(event);
        noteScreenReaderFocus(event.active);
        break;
    }
    case SDL_WINDOWEVENT_CLOSE:
        sdl.pending.push_back(eventOfType(PlatformEventType::CloseRequest));
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        // The size stays fixed: undo the maximize and let the console decide.
        if (!sdl.fullScreen) {
            SDL_RestoreWindow(sdl.window);
            sdl.pending.push_back(eventOfType(PlatformEventType::Maximize));
        }
        break;
    default:
        break;
    }
}

// What SDL knows of a key-down beyond its event, asked while Alt is held.
KeyContext contextOf(const SDL_Event& event, SDL_Event& next)
{
    KeyContext context;
    if (event.type != SDL_KEYDOWN || (event.key.keysym.mod & KMOD_ALT) == 0) {
        return context;
    }
    context.ownKey = SDL_GetKeyFromScancode(event.key.keysym.scancode);
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        next.type == SDL_TEXTINPUT) {
        context.nextText =
            std::string_view(next.text.text, strnlen(next.text.text, sizeof next.text.text));
    }
    return context;
}

void translate(SdlWindow& sdl, const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT: {
        SDL_Event next{};
        translateKeyboardEvent(sdl.keyboard, event, contextOf(event, next), sdl.pending);
        break;
    }
    case SDL_WINDOWEVENT:
        queueWindowEvent(sdl, event.window);
        break;
    case SDL_QUIT:
        sdl.pending.push_back(eventOfType(PlatformEventType::CloseRequest));
        break;
    default:
        break; // mouse, audio devices and the rest mean nothing here
    }
}

} // namespace

SdlWindow& sdlWindow()
{
    static SdlWindow record;
    return record;
}

bool openPlatformWindow(const WindowRequest& request, std::string& error)
{
    SdlWindow& sdl = sdlWindow();
    if (sdl.window != nullptr || request.width <= 0 || request.height <= 0) {
        error = "the window is already open or its size is not valid";
        return false;
    }
    if (!startWindowSystemForWindow(error)) {
        return false;
    }
    sdl.width = request.width;
    sdl.height = request.height;
    sdl.fullScreen = false;
    sdl.pending.clear();
    sdl.keyboard.keyModifiers = KeyModifiers{};
    sdl.windowedWidth = request.width;
    sdl.windowedHeight = request.height;
    const char* driver = SDL_GetCurrentVideoDriver();
    sdl.systemFullScreen = driver == nullptr || std::string_view(driver) != "x11";
    sdl.window = SDL_CreateWindow(request.titleUtf8.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, request.width, request.height,
                                  SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (sdl.window == nullptr) {
        error = std::string("the window could not be created: ") + SDL_GetError();
        closePlatformWindow();
        return false;
    }
    sizeForDesktop(sdl);
    // The framebuffer where the driver has one, else the renderer.
    std::string noFramebuffer;
    sdl.presenter = &framebufferPresenter;
    if (!sdl.presenter->start(sdl, noFramebuffer)) {
        sdl.presenter = &rendererPresenter;
        if (!sdl.presenter->start(sdl, error)) {
            closePlatformWindow();
            return false;
        }
    }
    setIcon(sdl.window);
    sdl.cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (sdl.cursor != nullptr) {
        SDL_SetCursor(sdl.cursor);
    }
    if (request.fullScreen && !presentFullScreen(sdl)) {
        error = "the full-screen display could not be set up";
        closePlatformWindow();
        return false;
    }
    sdl.fullScreen = request.fullScreen;
    SDL_ShowWindow(sdl.window);
    SDL_RaiseWindow(sdl.window);
    SDL_SetWindowInputFocus(sdl.window);
    SDL_StartTextInput();
    // Started again now, when the window is shown at its size, so that a
    // window that cannot be drawn on fails here; nothing is drawn into it
    // before the window thread copies the console's first picture.
    if (!sdl.presenter->start(sdl, error)) {
        closePlatformWindow();
        return false;
    }
    // Looks on a thread of its own whether a screen reader is active.
    startWindowScreenReader(sdl, request.titleUtf8);
    return true;
}

void closePlatformWindow()
{
    SdlWindow& sdl = sdlWindow();
    stopWindowScreenReader();
    if (sdl.presenter != nullptr) {
        sdl.presenter->stop(sdl);
        sdl.presenter = nullptr;
    }
    if (sdl.window != nullptr) {
        SDL_StopTextInput();
        SDL_DestroyWindow(sdl.window);
        sdl.window = nullptr;
    }
    if (sdl.cursor != nullptr) {
        SDL_FreeCursor(sdl.cursor);
        sdl.cursor = nullptr;
    }
    sdl.pending.clear();
    sdl.fullScreen = false;
    stopWindowSystemForWindow();
}

void setPlatformTitle(const std::string& titleUtf8)
{
    SdlWindow& sdl = sdlWindow();
    if (sdl.window != nullptr) {
        SDL_SetWindowTitle(sdl.window, titleUtf8.c_str());
        noteScreenReaderTitle(titleUtf8);
    }
}

void presentRows(const uint32_t* surface, int firstRow, int lastRow, const uint8_t* blackRows)
{
    SdlWindow& sdl = sdlWindow();
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, sdl.height - 1);
    if (sdl.window == nullptr || sdl.presenter == nullptr || surface == nullptr ||
        firstRow > lastRow) {
        return;
    }
    sdl.presenter->present(sdl, surface, firstRow, lastRow, blackRows);
    noteFramePresented();
}

bool pollPlatformEvent(PlatformEvent& event)
{
    SdlWindow& sdl = sdlWindow();
    if (sdl.window == nullptr) {
        return false;
    }
    // One look at the window system per pass: the first call after a false
    // answer pumps, the calls that follow only take what that brought. A part
    // that needs the main loop does its work beside this pump (README.md).
    if (sdl.pending.empty() && !sdl.pumped) {
        SDL_PumpEvents();
        sdl.pumped = true;
    }
    SDL_Event sdlEvent{};
    while (sdl.pending.empty() &&
           SDL_PeepEvents(&sdlEvent, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        translate(sdl, sdlEvent);
    }
    if (sdl.pending.empty()) {
        sdl.pumped = false;
        return false;
    }
    event = sdl.pending.front();
    sdl.pending.pop_front();
    return true;
}
