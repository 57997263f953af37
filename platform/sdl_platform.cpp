// The real backend, on SDL2: one software-drawn window, its events, the
// screen saver and the tone.
//
// The picture goes to the window's framebuffer where the video driver has
// one (X11); elsewhere (Wayland) through a renderer and a streaming texture.
//
// SDL's video subsystem starts and stops on the program's thread, the window
// functions run on the window thread, which owns the window; playTone runs on
// the program's thread and brings the audio subsystem up and down around each
// tone.
#include "platform/platform.h"
#include "platform/screen_reader.h"
#include "platform/window_scale.h"
#include "text/utf8.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#include <langinfo.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// SDL keeps one reference count per subsystem without a lock of its own;
// audio starts on the program's thread, video there too or, when a window is
// opened without startWindowSystem, on the window thread.
std::mutex subsystemMutex;

// The window thread's wait. Where SDL can sleep on the window system's
// connection, an event of our own ends the sleep; elsewhere the thread naps
// on a condition variable and polls the window system after each nap.
struct WindowWaiter {
    bool started = false;       // startWindowSystem brought video up
    bool startedByOpen = false; // openPlatformWindow did, and closing stops it
    bool onConnection = false;  // SDL_WaitEventTimeout sleeps on the connection
    Uint32 wakeEventType = 0;
    std::mutex napMutex;
    std::condition_variable napEnd;
    bool napInterrupted = false;
};

WindowWaiter waiter;

// Longest nap where the window system cannot be waited for: its events are
// polled at least this often, as the window thread's refresh interval needs.
constexpr int napLimitMs = 10;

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
    // Only where the driver has no framebuffer for the window.
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::vector<uint32_t> scaledRow; // one surface row of an enlarged picture
    std::deque<PlatformEvent> pending;
    bool pumped = false; // events were fetched since the last empty poll
    // SDL_GetModState is the state after every event pumped so far; a typed
    // character takes the state of the key event that came just before it.
    KeyModifiers keyModifiers{};
    // The key just taken typed a character of its own with Alt held: AltGr on
    // layouts that have it (SDL reports it as right Alt).
    bool altGraphText = false;
    bool screenSaverSuspended = false;
    bool screenSaverWasEnabled = false;
};

SdlWindow sdl;

std::string noDisplayText()
{
    const char* display = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    std::string text = "no display could be opened";
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return text + " (DISPLAY is not set)";
    }
    if (display != nullptr && *display != '\0') {
        return text + " (DISPLAY is \"" + display + "\")";
    }
    return text + " (WAYLAND_DISPLAY is \"" + wayland + "\")";
}

// SDL falls back on its invisible drivers when no display answers; only a
// driver that the environment names may be one of those.
bool isInvisibleDriver(std::string_view driver)
{
    return driver == "offscreen" || driver == "dummy" || driver == "evdev";
}

// On X11 and Wayland systems nothing can be shown without one of these; SDL
// would only try its other drivers, and libwayland would complain on stderr.
bool displayNamed()
{
#if defined(__unix__) && !defined(__APPLE__)
    const char* display = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
#else
    return true;
#endif
}

bool driverRequested(std::string_view driver)
{
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (requested == nullptr) {
        return false;
    }
    std::string_view list(requested);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name.size() == driver.size() &&
            std::equal(name.begin(), name.end(), driver.begin(), [](char a, char b) {
                return SDL_tolower(static_cast<unsigned char>(a)) ==
                       SDL_tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return false;
}

#if defined(__linux__)
// Xlib encodes window titles in the C library's character type locale, which
// stays "C" unless a program changes it: SDL's UTF-8 title then becomes a
// mangled WM_NAME and no _NET_WM_NAME at all. A UTF-8 character type fixes
// both; the byte classes of <cctype> stay those of "C" for all 256 bytes.
void useUtf8CharacterType()
{
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::string_view(codeset) == "UTF-8") {
        return;
    }
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "C.utf8");
    }
}
#else
void useUtf8CharacterType() {}
#endif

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

// Copies count pixels of 0xAARRGGBB into one surface row.
void copyToSurface(SDL_Surface* surface, const uint32_t* source, int count, int x, int y)
{
    auto* destination = static_cast<uint8_t*>(surface->pixels) +
                        static_cast<ptrdiff_t>(y) * surface->pitch +
                        static_cast<ptrdiff_t>(x) * surface->format->BytesPerPixel;
    if (surface->format->format == SDL_PIXELFORMAT_XRGB8888) {
        std::memcpy(destination, source, static_cast<size_t>(count) * 4);
    } else {
        SDL_ConvertPixels(count, 1, SDL_PIXELFORMAT_XRGB8888, source, count * 4,
                          surface->format->format, destination, surface->pitch);
    }
}

void copyRowsWindowed(SDL_Surface* surface, const uint32_t* pixels, int firstRow, int lastRow)
{
    const int width = std::min(sdl.width, surface->w);
    lastRow = std::min(lastRow, surface->h - 1);
    if (width <= 0 || lastRow < firstRow) {
        return;
    }
    for (int y = firstRow; y <= lastRow; ++y) {
        copyToSurface(surface, pixels + static_cast<size_t>(y) * static_cast<size_t>(sdl.width),
                      width, 0, y);
    }
    SDL_Rect rect{0, firstRow, width, lastRow - firstRow + 1};
    SDL_UpdateWindowSurfaceRects(sdl.window, &rect, 1);
}

struct Placement {
    int scale = 1;
    int x = 0;
    int y = 0;
};

// The largest whole enlargement of the picture that fits an area of pixels,
// centred: the window's own step in a window, the display's in full screen.
Placement placeIn(int areaWidth, int areaHeight)
{
    Placement p;
    p.scale = std::max(1, std::min(areaWidth / sdl.width, areaHeight / sdl.height));
    p.x = std::max(0, (areaWidth - sdl.width * p.scale) / 2);
    p.y = std::max(0, (areaHeight - sdl.height * p.scale) / 2);
    return p;
}

bool leavesMargins(const Placement& p, int areaWidth, int areaHeight)
{
    return p.x > 0 || p.y > 0 || sdl.width * p.scale < areaWidth ||
           sdl.height * p.scale < areaHeight;
}

// The window's X display, for the accessibility bus's address on the root
// window; null off X11.
void* xDisplayOf(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    return info.info.x11.display;
}

// Where the picture lies on the screen and its enlargement, for the extents
// that screen readers (and magnifiers) ask for.
WindowGeometry pictureGeometry()
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(sdl.window, &x, &y);
    SDL_GetWindowSizeInPixels(sdl.window, &width, &height);
    const Placement p = placeIn(std::max(width, sdl.width), std::max(height, sdl.height));
    WindowGeometry geometry;
    geometry.x = x + p.x;
    geometry.y = y + p.y;
    geometry.scale = p.scale;
    geometry.width = sdl.width * p.scale;
    geometry.height = sdl.height * p.scale;
    return geometry;
}

// Each pixel repeated scale times across and down (nearest neighbour).
void copyRowsScaled(SDL_Surface* surface, const Placement& p, const uint32_t* pixels, int firstRow,
                    int lastRow)
{
    const int scaledWidth = std::min(sdl.width * p.scale, surface->w - p.x);
    const bool wholePicture = firstRow == 0 && lastRow == sdl.height - 1;
    if (wholePicture && leavesMargins(p, surface->w, surface->h)) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    }
    sdl.scaledRow.resize(static_cast<size_t>(sdl.width) * static_cast<size_t>(p.scale));
    int lastY = -1;
    for (int row = firstRow; row <= lastRow; ++row) {
        const uint32_t* source = pixels + static_cast<size_t>(row) * static_cast<size_t>(sdl.width);
        for (int x = 0; x < sdl.width; ++x) {
            std::fill_n(sdl.scaledRow.begin() + static_cast<ptrdiff_t>(x) * p.scale, p.scale,
                        source[x]);
        }
        for (int k = 0; k < p.scale; ++k) {
            const int y = p.y + row * p.scale + k;
            if (y >= surface->h) {
                break;
            }
            copyToSurface(surface, sdl.scaledRow.data(), scaledWidth, p.x, y);
            lastY = y;
        }
    }
    if (wholePicture) {
        SDL_UpdateWindowSurface(sdl.window);
    } else if (lastY >= 0) {
        const int topY = p.y + firstRow * p.scale;
        SDL_Rect rect{p.x, topY, scaledWidth, lastY - topY + 1};
        SDL_UpdateWindowSurfaceRects(sdl.window, &rect, 1);
    }
}

void copyRowsToSurface(const uint32_t* pixels, int firstRow, int lastRow)
{
    SDL_Surface* target = SDL_GetWindowSurface(sdl.window);
    if (target == nullptr) {
        return;
    }
    const bool mustLock = SDL_MUSTLOCK(target);
    if (mustLock && SDL_LockSurface(target) != 0) {
        return;
    }
    const Placement p = placeIn(target->w, target->h);
    if (p.scale == 1 && !leavesMargins(p, target->w, target->h)) {
        copyRowsWindowed(target, pixels, firstRow, lastRow);
    } else {
        copyRowsScaled(target, p, pixels, firstRow, lastRow);
    }
    if (mustLock) {
        SDL_UnlockSurface(target);
    }
}

// For drivers without a framebuffer: the surface goes into a streaming
// texture, which the renderer enlarges by whole steps (nearest neighbour).
bool createRenderer(std::string& error)
{
    // The window thread holds the screen lock while it presents: it must
    // never wait there for the display's next frame.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    if (sdl.renderer != nullptr) {
        sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, sdl.width, sdl.height);
    }
    if (sdl.texture == nullptr) {
        error = std::string("the window has no drawing surface: ") + SDL_GetError();
        return false;
    }
    SDL_SetTextureBlendMode(sdl.texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(sdl.texture, SDL_ScaleModeNearest);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl.texture, nullptr, &pixels, &pitch) == 0) {
        std::memset(pixels, 0, static_cast<size_t>(pitch) * static_cast<size_t>(sdl.height));
        SDL_UnlockTexture(sdl.texture);
    }
    return true;
}

void copyRowsToTexture(const uint32_t* pixels, int firstRow, int lastRow)
{
    SDL_Rect rect{0, firstRow, sdl.width, lastRow - firstRow + 1};
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl.texture, &rect, &target, &pitch) != 0) {
        return;
    }
    const auto width = static_cast<size_t>(sdl.width);
    for (int y = firstRow; y <= lastRow; ++y) {
        const uint32_t* source = pixels + static_cast<size_t>(y) * width;
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) +
                                                static_cast<ptrdiff_t>(y - firstRow) * pitch);
        // Opaque whatever the ignored top byte says: a compositor reads it as
        // the window's transparency.
        std::transform(source, source + width, row, [](uint32_t c) { return c | 0xFF000000u; });
    }
    SDL_UnlockTexture(sdl.texture);
}

// The whole frame, every time: the renderer keeps no picture between frames.
void presentTexture()
{
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(sdl.renderer, &outputWidth, &outputHeight) != 0) {
        return;
    }
    const Placement p = placeIn(outputWidth, outputHeight);
    const SDL_Rect target{p.x, p.y, sdl.width * p.scale, sdl.height * p.scale};
    SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl.renderer);
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, &target);
    SDL_RenderPresent(sdl.renderer);
}

// The window system's full screen (on Wayland, where the compositor places
// windows and ignores moves): the window becomes the output's size.
bool setSystemFullScreen(bool fullScreen)
{
    if (SDL_SetWindowFullscreen(sdl.window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        return false;
    }
    if (!fullScreen) {
        SDL_SetWindowSize(sdl.window, sdl.windowedWidth, sdl.windowedHeight);
    }
    return true;
}

// Without a window manager the X window keeps its size when SDL is asked for
// full screen, so full screen is a borderless window over the whole display.
bool presentFullScreen()
{
    if (sdl.systemFullScreen) {
        return setSystemFullScreen(true);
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

bool presentWindowed()
{
    if (sdl.systemFullScreen) {
        return setSystemFullScreen(false);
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

#if defined(__linux__)
// Xft.dpi from the X resources, through the libX11 that SDL has loaded (SDL
// reports neither it nor a DPI on X11); 0 when not set.
int xResourceScale()
{
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) {
        return 0;
    }
    using OpenDisplay = void* (*)(const char*);
    using ResourceString = char* (*)(void*);
    using CloseDisplay = int (*)(void*);
    auto* open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto* resources = reinterpret_cast<ResourceString>(dlsym(x11, "XResourceManagerString"));
    auto* close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    int scale = 0;
    void* display =
        open != nullptr && resources != nullptr && close != nullptr ? open(nullptr) : nullptr;
    if (display != nullptr) {
        const char* text = resources(display);
        scale = text != nullptr ? scaleFromXResources(text) : 0;
        close(display);
    }
    dlclose(x11);
    return scale;
}
#else
int xResourceScale()
{
    return 0;
}
#endif

// Pixels per window unit: the output's scale where SDL sizes windows in
// logical units (Wayland with high-density drawing allowed), else 1.
int pixelsPerUnit()
{
    int w = 0;
    int h = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    SDL_GetWindowSizeInPixels(sdl.window, &pixelWidth, &pixelHeight);
    return w > 0 && pixelWidth > w ? pixelWidth / w : 1;
}

int desktopScale(int unitScale)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::string_view(driver) == "x11") {
        const int gdkScale = parseWindowScale(SDL_getenv("GDK_SCALE"));
        return gdkScale > 0 ? gdkScale : std::max(1, xResourceScale());
    }
    return unitScale;
}

// Sizes the (hidden) window to the whole step that suits the desktop and
// centres it again.
void sizeForDesktop()
{
    const int unitScale = pixelsPerUnit();
    ScaleRequest scale;
    scale.desktopScale = desktopScale(unitScale);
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

KeyModifiers modifiersOf(uint16_t mod)
{
    KeyModifiers m;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
    m.numLock = (mod & KMOD_NUM) != 0;
    return m;
}

// Letters by their physical position, every other key by what it is.
Key keyOf(const SDL_Keysym& keysym)
{
    if (keysym.scancode >= SDL_SCANCODE_A && keysym.scancode <= SDL_SCANCODE_Z) {
        return static_cast<Key>(static_cast<int>(Key::A) + (keysym.scancode - SDL_SCANCODE_A));
    }
    if (keysym.sym >= SDLK_F1 && keysym.sym <= SDLK_F12) {
        return static_cast<Key>(static_cast<int>(Key::F1) + (keysym.sym - SDLK_F1));
    }
    switch (keysym.sym) {
    case SDLK_UP:
        return Key::Up;
    case SDLK_DOWN:
        return Key::Down;
    case SDLK_LEFT:
        return Key::Left;
    case SDLK_RIGHT:
        return Key::Right;
    case SDLK_HOME:
        return Key::Home;
    case SDLK_END:
        return Key::End;
    case SDLK_PAGEUP:
        return Key::PageUp;
    case SDLK_PAGEDOWN:
        return Key::PageDown;
    case SDLK_INSERT:
        return Key::Insert;
    case SDLK_DELETE:
        return Key::Delete;
    case SDLK_RETURN:
        return Key::Enter;
    case SDLK_ESCAPE:
        return Key::Escape;
    case SDLK_TAB:
        return Key::Tab;
    case SDLK_BACKSPACE:
        return Key::Backspace;
    case SDLK_KP_0:
        return Key::Keypad0;
    case SDLK_KP_1:
        return Key::Keypad1;
    case SDLK_KP_2:
        return Key::Keypad2;
    case SDLK_KP_3:
        return Key::Keypad3;
    case SDLK_KP_4:
        return Key::Keypad4;
    case SDLK_KP_5:
        return Key::Keypad5;
    case SDLK_KP_6:
        return Key::Keypad6;
    case SDLK_KP_7:
        return Key::Keypad7;
    case SDLK_KP_8:
        return Key::Keypad8;
    case SDLK_KP_9:
        return Key::Keypad9;
    case SDLK_KP_PERIOD:
        return Key::KeypadPeriod;
    case SDLK_KP_ENTER:
        return Key::KeypadEnter;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return Key::Shift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return Key::Control;
    case SDLK_LALT:
    case SDLK_RALT:
        return Key::Alt;
    case SDLK_CAPSLOCK:
        return Key::CapsLock;
    case SDLK_NUMLOCKCLEAR:
        return Key::NumLock;
    default:
        return Key::Other;
    }
}

PlatformEvent eventOfType(PlatformEventType type)
{
    PlatformEvent event;
    event.type = type;
    return event;
}

// Decodes the code point at text[i] and moves i past it; a malformed sequence
// gives U+FFFD for its first byte and decoding goes on after it.
char32_t nextCodePoint(const unsigned char* text, size_t length, size_t& i)
{
    char32_t codePoint = 0;
    if (decodeUtf8(text, length, i, codePoint)) {
        return codePoint;
    }
    ++i;
    return U'\uFFFD';
}

// One event per code point of the UTF-8 text.
void queueText(const char* text)
{
    KeyModifiers modifiers = sdl.keyModifiers;
    if (sdl.altGraphText) {
        modifiers.alt = false;
        sdl.altGraphText = false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length;) {
        PlatformEvent event = eventOfType(PlatformEventType::TextInput);
        event.modifiers = modifiers;
        event.codePoint = nextCodePoint(bytes, length, i);
        sdl.pending.push_back(event);
    }
}

// With Alt held, X delivers the key's own character as text (Alt+Q types
// "q"), but AltGr types another one ("@" on a German Q key). The text of this
// key is already in SDL's queue, right behind it.
bool typesAnotherCharacter(const SDL_KeyboardEvent& key)
{
    const SDL_Keycode ownKey = SDL_GetKeyFromScancode(key.keysym.scancode);
    SDL_Event next;
    if ((ownKey & SDLK_SCANCODE_MASK) != 0 || ownKey < ' ' ||
        SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 ||
        next.type != SDL_TEXTINPUT) {
        return false;
    }
    size_t start = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(next.text.text);
    const size_t length = std::strlen(next.text.text);
    const char32_t typed = length == 0 ? 0 : nextCodePoint(text, length, start);
    const auto own = static_cast<char32_t>(ownKey);
    const bool sameLetter = own >= U'a' && own <= U'z' && typed == own - U'a' + U'A';
    return typed != 0 && typed != U'\uFFFD' && typed != own && !sameLetter;
}

void queueKeyDown(const SDL_KeyboardEvent& key)
{
    const KeyModifiers modifiers = modifiersOf(key.keysym.mod);
    const bool enter = key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER;
    if (enter && modifiers.alt) {
        // A held Alt+Enter switches once, not at the key's repeat rate.
        if (key.repeat == 0) {
            sdl.pending.push_back(eventOfType(PlatformEventType::FullScreenToggle));
        }
        return;
    }
    if (modifiers.alt && !modifiers.ctrl && typesAnotherCharacter(key)) {
        // AltGr: only its character counts, as on Windows, where AltGr is
        // Ctrl+Alt and its key types a character rather than a combination.
        sdl.altGraphText = true;
        return;
    }
    PlatformEvent event = eventOfType(PlatformEventType::KeyDown);
    event.key = keyOf(key.keysym);
    event.modifiers = modifiers;
    event.repeat = key.repeat != 0;
    sdl.pending.push_back(event);
}

void queueWindowEvent(const SDL_WindowEvent& window)
{
    switch (window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: // the window surface is made anew
        sdl.pending.push_back(eventOfType(PlatformEventType::Repaint));
        noteScreenReaderGeometry(pictureGeometry());
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        PlatformEvent event = eventOfType(PlatformEventType::ActivationChanged);
        event.active = window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        sdl.pending.push_back(event);
        noteScreenReaderFocus(event.active);
        break;
    }
    case SDL_WINDOWEVENT_MOVED:
        noteScreenReaderGeometry(pictureGeometry());
        break;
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

void translate(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
        sdl.keyModifiers = modifiersOf(event.key.keysym.mod);
        queueKeyDown(event.key);
        break;
    case SDL_KEYUP:
        sdl.keyModifiers = modifiersOf(event.key.keysym.mod);
        break;
    case SDL_TEXTINPUT:
        queueText(event.text.text);
        break;
    case SDL_WINDOWEVENT:
        queueWindowEvent(event.window);
        break;
    case SDL_QUIT:
        sdl.pending.push_back(eventOfType(PlatformEventType::CloseRequest));
        break;
    default:
        break; // mouse, audio devices and the rest mean nothing here
    }
}

#if defined(__linux__)
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports a missing sound card with a page of lines on stderr. Silence
// it through its own error hook, in the copy that SDL has already loaded.
void silenceAlsa()
{
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::string_view(driver) != "alsa") {
        return;
    }
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (alsa == nullptr) {
        return;
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (void* symbol = dlsym(alsa, "snd_lib_error_set_handler")) {
        reinterpret_cast<SetHandler>(symbol)(ignoreAlsaMessage);
    }
    dlclose(alsa);
}
#else
void silenceAlsa() {}
#endif

constexpr int toneSampleRate = 44100;
constexpr int16_t toneAmplitude = 9000;

std::vector<int16_t> makeTone(int frequencyHz, int durationMs)
{
    const auto count =
        static_cast<size_t>(static_cast<int64_t>(durationMs) * toneSampleRate / 1000);
    std::vector<int16_t> samples(count, 0);
    const double step = 2.0 * std::numbers::pi * frequencyHz / toneSampleRate;
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(
            std::lround(toneAmplitude * std::sin(step * static_cast<double>(i))));
    }
    return samples;
}

// Plays the tone on a device opened for it; false when there is none.
bool playOnDevice(int frequencyHz, int durationMs)
{
    {
        std::lock_guard lock(subsystemMutex);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
    }
    silenceAlsa();
    SDL_AudioSpec wanted{};
    wanted.freq = toneSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device != 0) {
        const std::vector<int16_t> samples = makeTone(frequencyHz, durationMs);
        SDL_QueueAudio(device, samples.data(),
                       static_cast<Uint32>(samples.size() * sizeof(int16_t)));
        // Unpaused only now: a paused device plays silence ahead of the tone.
        SDL_PauseAudioDevice(device, 0);
        while (SDL_GetQueuedAudioSize(device) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The last block taken from the queue is still in the device.
        const int latencyMs = obtained.freq > 0 ? obtained.samples * 1000 / obtained.freq + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
        SDL_CloseAudioDevice(device);
    }
    {
        std::lock_guard lock(subsystemMutex);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return device != 0;
}

} // namespace

bool startWindowSystem(std::string& error)
{
    if (waiter.started) {
        return true;
    }
    std::lock_guard lock(subsystemMutex);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Otherwise the window surface is drawn through (software) OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Leaves the screen saver as the system has it until suspend asks.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Events are taken with SDL_PeepEvents, which has no use for the marker
    // that ends an SDL_PollEvent loop.
    SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
    // No other thread runs yet, so the process-wide locale and environment
    // can change without a race.
    useUtf8CharacterType();
    // The window's X11 class and Wayland application id: the desktop entry's
    // name, by which docks match the window to its launcher. SDL 2 reads them
    // from the environment, where a setting of the user's wins.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", VELMARROW_APP_ID, 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", VELMARROW_APP_ID, 0);
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((requested == nullptr || *requested == '\0') && !displayNamed()) {
        error = noDisplayText();
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = noDisplayText() + ": " + SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && isInvisibleDriver(driver) && !driverRequested(driver)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        error = noDisplayText();
        return false;
    }
    // Only these drivers sleep on their connection in SDL_WaitEventTimeout;
    // with the others it polls every millisecond.
    const std::string_view name = driver != nullptr ? driver : "";
    waiter.wakeEventType = SDL_RegisterEvents(1);
    waiter.onConnection =
        (name == "x11" || name == "wayland") && waiter.wakeEventType != static_cast<Uint32>(-1);
    waiter.napInterrupted = false;
    waiter.started = true;
    return true;
}

void stopWindowSystem()
{
    if (!waiter.started) {
        return;
    }
    std::lock_guard lock(subsystemMutex);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    waiter.started = false;
    waiter.onConnection = false;
}

bool openPlatformWindow(const WindowRequest& request, std::string& error)
{
    if (sdl.window != nullptr || request.width <= 0 || request.height <= 0) {
        error = "the window is already open or its size is not valid";
        return false;
    }
    if (!waiter.started) {
        if (!startWindowSystem(error)) {
            return false;
        }
        waiter.startedByOpen = true;
    }
    sdl.width = request.width;
    sdl.height = request.height;
    sdl.fullScreen = false;
    sdl.pending.clear();
    sdl.keyModifiers = KeyModifiers{};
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
    sizeForDesktop();
    if (SDL_GetWindowSurface(sdl.window) == nullptr && !createRenderer(error)) {
        closePlatformWindow();
        return false;
    }
    setIcon(sdl.window);
    sdl.cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (sdl.cursor != nullptr) {
        SDL_SetCursor(sdl.cursor);
    }
    if (request.fullScreen && !presentFullScreen()) {
        error = "the full-screen display could not be set up";
        closePlatformWindow();
        return false;
    }
    sdl.fullScreen = request.fullScreen;
    SDL_ShowWindow(sdl.window);
    SDL_RaiseWindow(sdl.window);
    SDL_SetWindowInputFocus(sdl.window);
    SDL_StartTextInput();
    // Made now so that a window without one fails here; nothing is drawn
    // into it before the window thread copies the console's first picture.
    if (sdl.renderer == nullptr && SDL_GetWindowSurface(sdl.window) == nullptr) {
        error = std::string("the window has no drawing surface: ") + SDL_GetError();
        closePlatformWindow();
        return false;
    }
    // Looks on a thread of its own whether a screen reader is active.
    startScreenReaderService(request.titleUtf8, pictureGeometry(), xDisplayOf(sdl.window));
    return true;
}

void closePlatformWindow()
{
    stopScreenReaderService();
    if (sdl.texture != nullptr) {
        SDL_DestroyTexture(sdl.texture);
        sdl.texture = nullptr;
    }
    if (sdl.renderer != nullptr) {
        SDL_DestroyRenderer(sdl.renderer);
        sdl.renderer = nullptr;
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
    if (waiter.startedByOpen) {
        waiter.startedByOpen = false;
        stopWindowSystem();
    }
}

void setPlatformTitle(const std::string& titleUtf8)
{
    if (sdl.window != nullptr) {
        SDL_SetWindowTitle(sdl.window, titleUtf8.c_str());
        noteScreenReaderTitle(titleUtf8);
    }
}

void presentRows(const uint32_t* surface, int firstRow, int lastRow)
{
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, sdl.height - 1);
    if (sdl.window == nullptr || surface == nullptr || firstRow > lastRow) {
        return;
    }
    if (sdl.renderer != nullptr) {
        copyRowsToTexture(surface, firstRow, lastRow);
        presentTexture();
    } else {
        copyRowsToSurface(surface, firstRow, lastRow);
    }
}

bool pollPlatformEvent(PlatformEvent& event)
{
    if (sdl.window == nullptr) {
        return false;
    }
    // One look at the window system per pass: the first call after a false
    // answer pumps, the calls that follow only take what that brought.
    if (sdl.pending.empty() && !sdl.pumped) {
        SDL_PumpEvents();
        sdl.pumped = true;
    }
    SDL_Event sdlEvent;
    while (sdl.pending.empty() &&
           SDL_PeepEvents(&sdlEvent, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        translate(sdlEvent);
    }
    if (sdl.pending.empty()) {
        sdl.pumped = false;
        return false;
    }
    event = sdl.pending.front();
    sdl.pending.pop_front();
    return true;
}

WindowWait waitForWindowEvents(int timeoutMs)
{
    if (!waiter.onConnection) {
        std::unique_lock lock(waiter.napMutex);
        const bool interrupted =
            waiter.napEnd.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, napLimitMs)),
                                   [] { return waiter.napInterrupted; });
        waiter.napInterrupted = false;
        return interrupted ? WindowWait::Interrupted : WindowWait::Events;
    }
    // SDL looks at the events that it and Xlib (or libwayland) already hold
    // before it sleeps on the connection. The event stays in the queue.
    if (SDL_WaitEventTimeout(nullptr, std::max(timeoutMs, 1)) == 0) {
        return WindowWait::TimedOut;
    }
    const bool interrupted = SDL_HasEvent(waiter.wakeEventType) == SDL_TRUE;
    SDL_FlushEvent(waiter.wakeEventType);
    const bool events =
        !sdl.pending.empty() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
    return interrupted && !events ? WindowWait::Interrupted : WindowWait::Events;
}

void interruptWindowWait()
{
    if (waiter.onConnection) {
        SDL_Event wake{};
        wake.type = waiter.wakeEventType;
        SDL_PushEvent(&wake);
        return;
    }
    {
        std::lock_guard lock(waiter.napMutex);
        waiter.napInterrupted = true;
    }
    waiter.napEnd.notify_one();
}

bool setFullScreen(bool fullScreen)
{
    if (sdl.window == nullptr) {
        return false;
    }
    if (fullScreen == sdl.fullScreen) {
        return true;
    }
    const bool switched = fullScreen ? presentFullScreen() : presentWindowed();
    if (!switched) {
        // Back to the presentation we had; it worked a moment ago.
        if (fullScreen) {
            presentWindowed();
        } else {
            presentFullScreen();
        }
        return false;
    }
    sdl.fullScreen = fullScreen;
    SDL_RaiseWindow(sdl.window);
    SDL_SetWindowInputFocus(sdl.window);
    noteScreenReaderGeometry(pictureGeometry());
    return true;
}

void raiseWindowThreadPriority()
{
    // A lower nice value for this thread only; refused (and harmless) for
    // users without the right to raise priority.
    const auto threadId = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, threadId);
    ::setpriority(PRIO_PROCESS, threadId, current - 5);
}

void suspendScreenSaver()
{
    if (sdl.screenSaverSuspended) {
        return;
    }
    sdl.screenSaverWasEnabled = SDL_IsScreenSaverEnabled() == SDL_TRUE;
    SDL_DisableScreenSaver();
    sdl.screenSaverSuspended = true;
}

void restoreScreenSaver()
{
    if (!sdl.screenSaverSuspended) {
        return;
    }
    if (sdl.screenSaverWasEnabled) {
        SDL_EnableScreenSaver();
    }
    sdl.screenSaverSuspended = false;
}

void sleepMilliseconds(int durationMs)
{
    if (durationMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    }
}

void playTone(int frequencyHz, int durationMs)
{
    if (durationMs <= 0) {
        return;
    }
    // Without a device the same time passes in silence.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    if (frequencyHz > 0) {
        playOnDevice(frequencyHz, durationMs);
    }
    std::this_thread::sleep_until(end);
}
