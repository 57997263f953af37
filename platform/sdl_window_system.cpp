// The window system's start and stop, and the window thread's wait: driver
// detection, SDL's video subsystem, the sleep on the display connection and
// the event of our own that ends it. Video starts and stops on the main
// thread (main_thread.cpp), as SDL asks.
#include "platform/main_thread.h"
#include "platform/sdl_window.h"

#include "platform/screen_reader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <string_view>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The window thread's wait. Where SDL can sleep on the window system's
// connection, an event of our own ends the sleep; elsewhere the thread naps
// on a condition variable and polls the window system after each nap.
struct WindowWaiter {
    bool started = false;       // video is up
    bool startedByOpen = false; // openPlatformWindow brought it up, and closing stops it
    // Why the last start failed; its answer stands until stopWindowSystem, so
    // that the libraries under SDL say their complaints once.
    std::string startFailure;
    bool onConnection = false; // SDL_WaitEventTimeout sleeps on the connection
    Uint32 wakeEventType = 0;
    std::mutex napMutex;
    std::condition_variable napEnd;
    bool napInterrupted = false;
};

WindowWaiter waiter;

// Longest nap where the window system cannot be waited for: its events are
// polled at least this often, as the window thread's refresh interval needs.
constexpr int napLimitMs = 10;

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

bool bringUpVideo(std::string& error)
{
    std::lock_guard lock(sdlSubsystemMutex());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Otherwise the window surface is drawn through (software) OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Leaves the screen saver as the system has it until suspend asks.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Events are taken with SDL_PeepEvents, which has no use for the marker
    // that ends an SDL_PollEvent loop.
    SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
    // The process-wide locale and environment change with no other thread
    // running yet (startProgramThread starts video before the program's
    // thread), or with the one that asked for this start waiting for it.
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

bool startVideo(std::string& error)
{
    if (waiter.started) {
        return true;
    }
    if (waiter.startFailure.empty()) {
        if (bringUpVideo(error)) {
            return true;
        }
        waiter.startFailure = error.empty() ? "the window system could not be started" : error;
    }
    error = waiter.startFailure;
    return false;
}

void stopVideo()
{
    waiter.startFailure.clear();
    if (!waiter.started) {
        return;
    }
    std::lock_guard lock(sdlSubsystemMutex());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    waiter.started = false;
    waiter.onConnection = false;
}

} // namespace

std::mutex& sdlSubsystemMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool startWindowSystem(std::string& error)
{
    bool started = false;
    runOnMainThread([&] { started = startVideo(error); });
    return started;
}

void stopWindowSystem()
{
    runOnMainThread(stopVideo);
}

bool startWindowSystemForWindow(std::string& error)
{
    if (waiter.started) {
        return true;
    }
    if (!startWindowSystem(error)) {
        return false;
    }
    waiter.startedByOpen = true;
    return true;
}

void stopWindowSystemForWindow()
{
    if (waiter.startedByOpen) {
        waiter.startedByOpen = false;
        stopWindowSystem();
    }
}

WindowWait waitForWindowEvents(int timeoutMs)
{
    // Where the window's thread holds no lock: the look for a screen reader,
    // once the first picture is shown (screen_reader.h).
    lookForScreenReaderIfDue();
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
        !sdlWindow().pending.empty() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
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

// The window thread is never the program's: no passes run there.
bool startWindowPasses(void (*)())
{
    return false;
}

void wakeWindowPasses() {}

void stopWindowPasses() {}

void raiseWindowThreadPriority()
{
#if defined(__linux__)
    // A lower nice value for this thread only; refused (and harmless) for
    // users without the right to raise priority.
    const auto threadId = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, threadId);
    ::setpriority(PRIO_PROCESS, threadId, current - 5);
#endif
}

void sleepMilliseconds(int durationMs)
{
    if (durationMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    }
}
