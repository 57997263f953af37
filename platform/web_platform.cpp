// The web page's backend (Emscripten): the picture in a canvas, the page's
// keys, Web Audio for the tone, and the window passes on the page's one
// thread.
//
// A page has one thread and a static host cannot send the headers that
// WebAssembly threads need, so the program runs on the page's thread under
// Asyncify: sleepMilliseconds hands the page back to the browser for the
// whole time. The console's window pass runs whenever the program gives the
// page back (as it starts to sleep, and before it waits for the browser's
// storage) and whenever an event arrives while it sleeps: the program cannot
// draw while it sleeps, so no timer is needed on top, and a page at the menu
// wakes only for the program's own polls. The page itself (web/index.html)
// holds the canvas "#canvas" inside the black "#screen" box, and beside it the
// visually hidden log "#text" that mirrors the screen's rows for screen
// readers and the browser's accessibility tree.
#include "platform/platform.h"
#include "platform/web_keys.h"
#include "platform/window_scale.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr const char* canvasTarget = "#canvas";

struct WebPage {
    bool open = false;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // the surface as the canvas takes it: R, G, B, A
    std::deque<PlatformEvent> pending;
    bool fullScreen = false; // what the console was last told
    bool switching = false;  // a switch asked of the browser has not happened yet
    void (*pass)() = nullptr;
    bool inPass = false;
    std::vector<std::string> mirror; // the rows "#text" shows, as UTF-8
};

WebPage page;

void followPageFullScreen();

void runPassNow()
{
    if (page.pass != nullptr && !page.inPass) {
        page.inPass = true;
        page.pass();
        page.inPass = false;
    }
}

} // namespace

// Called by web/pre.js before the program waits for the browser's storage.
extern "C" EMSCRIPTEN_KEEPALIVE void velmarrowWindowPass()
{
    runPassNow();
}

// Called when the browser refuses a switch (no user gesture, a policy): the
// console follows what the page shows.
extern "C" EMSCRIPTEN_KEEPALIVE void velmarrowFullScreenRefused()
{
    page.switching = false;
    followPageFullScreen();
    runPassNow();
}

// The page's canvas takes the desktop's whole step: the largest that fits an
// area of device pixels, at least 1.
extern "C" EMSCRIPTEN_KEEPALIVE int velmarrowWholeStep(int areaWidth, int areaHeight,
                                                       int pictureWidth, int pictureHeight)
{
    return placePicture(areaWidth, areaHeight, pictureWidth, pictureHeight).scale;
}

// Called when the browser gives back a canvas it had dropped (a tab long in
// the background): the whole picture is copied again.
extern "C" EMSCRIPTEN_KEEPALIVE void velmarrowRepaint()
{
    if (!page.open) {
        return;
    }
    PlatformEvent event;
    event.type = PlatformEventType::Repaint;
    page.pending.push_back(event);
    runPassNow();
}

namespace {

// clang-format off
EM_JS(void, preparePage, (int width, int height), {
    const canvas = document.getElementById("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d", {alpha: false});
    context.fillStyle = "#000";
    context.fillRect(0, 0, width, height);
    Module.velmarrowCanvas = canvas;
    Module.velmarrowContext = context;
    Module.velmarrowFrames = 0;
    canvas.addEventListener("contextrestored", () => Module["_velmarrowRepaint"]());
    // For the timing script: the longest time the program ran without giving
    // the page back, during which no row could reach the canvas.
    Module.velmarrowLongestRunMs = 0;
    let resumedMs = performance.now();
    Module.velmarrowYields = function () {
        Module.velmarrowLongestRunMs = Math.max(Module.velmarrowLongestRunMs,
                                                performance.now() - resumedMs);
    };
    Module.velmarrowResumes = function () { resumedMs = performance.now(); };
    canvas.focus();
});

// The largest whole enlargement, in the display's own pixels, that fits the
// black box around the canvas (velmarrowWholeStep, as on the desktop).
EM_JS(void, fitCanvas, (int width, int height), {
    const canvas = Module.velmarrowCanvas;
    const box = document.getElementById("screen");
    function fit() {
        const ratio = window.devicePixelRatio || 1;
        const scale = Module["_velmarrowWholeStep"](Math.floor(box.clientWidth * ratio),
                                                    Math.floor(box.clientHeight * ratio),
                                                    width, height);
        canvas.style.width = (width * scale / ratio) + "px";
        canvas.style.height = (height * scale / ratio) + "px";
    }
    if (!Module.velmarrowFitted) {
        Module.velmarrowFitted = true;
        // The box's size in device pixels changes with the page's size, full
        // screen and the pixel ratio (zoom, another display) alike.
        const observer = new ResizeObserver(fit);
        try {
            observer.observe(box, {box: "device-pixel-content-box"});
        } catch (e) {
            observer.observe(box);
        }
        // A move to a display of another pixel ratio keeps the page's size.
        (function watchRatio() {
            const query = matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)");
            query.addEventListener("change", function () {
                fit();
                watchRatio();
            }, {once: true});
        })();
    }
    fit();
});

EM_JS(void, putRows, (const uint8_t* rgba, int width, int firstRow, int rowCount), {
    const bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba + firstRow * width * 4,
                                        rowCount * width * 4);
    Module.velmarrowContext.putImageData(new ImageData(bytes, width, rowCount), 0, firstRow);
    // For the timing script: when rows last reached the canvas, and the first time.
    Module.velmarrowFrames++;
    Module.velmarrowShownMs = performance.now();
    if (Module.velmarrowFrames === 1) {
        Module.velmarrowFirstShownMs = Module.velmarrowShownMs;
    }
});

// One row of the text mirror; rows are made as they are first needed.
EM_JS(void, setMirrorRow, (int row, const char* textUtf8), {
    const log = document.getElementById("text");
    if (!log) {
        return;
    }
    while (log.children.length <= row) {
        log.appendChild(document.createElement("div"));
    }
    log.children[row].textContent = UTF8ToString(textUtf8);
});

EM_JS(void, setPageTitle, (const char* titleUtf8), {
    document.title = UTF8ToString(titleUtf8);
});

// Full screen takes the black box, so the picture stays centred on black.
EM_JS(int, requestPageFullScreen, (int fullScreen), {
    const box = document.getElementById("screen");
    if (fullScreen) {
        if (!document.fullscreenEnabled || !box.requestFullscreen) {
            return 0;
        }
        if (document.fullscreenElement !== box) {
            box.requestFullscreen().catch(() => Module["_velmarrowFullScreenRefused"]());
        }
    } else if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => Module["_velmarrowFullScreenRefused"]());
    }
    return 1;
});

EM_JS(int, pageIsFullScreen, (), {
    return document.fullscreenElement ? 1 : 0;
});

// Browsers start audio only after the user has pressed something on the page.
EM_JS(void, allowAudio, (), {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) {
        return;
    }
    if (!Module.velmarrowAudio) {
        try {
            Module.velmarrowAudio = new Context();
        } catch (e) {
            return;
        }
    }
    if (Module.velmarrowAudio.state === "suspended") {
        Module.velmarrowAudio.resume().catch(() => {});
    }
});

EM_JS(void, startTone, (int frequencyHz, int durationMs), {
    const audio = Module.velmarrowAudio;
    if (!audio || audio.state !== "running") {
        return;
    }
    const start = audio.currentTime;
    const end = start + durationMs / 1000;
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = "sine";
    oscillator.frequency.value = frequencyHz;
    gain.gain.value = 0.27;
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start(start);
    oscillator.stop(end);
    Module.velmarrowTones = (Module.velmarrowTones || 0) + 1;
});

EM_JS(void, holdScreenAwake, (int awake), {
    if (!navigator.wakeLock) {
        return;
    }
    if (awake) {
        navigator.wakeLock.request("screen").then(lock => { Module.velmarrowWakeLock = lock; },
                                                   () => {});
    } else if (Module.velmarrowWakeLock) {
        Module.velmarrowWakeLock.release().catch(() => {});
        Module.velmarrowWakeLock = null;
    }
});
// clang-format on

PlatformEvent eventOfType(PlatformEventType type)
{
    PlatformEvent event;
    event.type = type;
    return event;
}

// Queues a toggle when the page's full screen is not what the console was
// last told, unless a switch the console asked for is still under way.
void followPageFullScreen()
{
    if (!page.switching && (pageIsFullScreen() != 0) != page.fullScreen) {
        page.pending.push_back(eventOfType(PlatformEventType::FullScreenToggle));
    }
}

// One key press as the shared key map wants it (web_keys.cpp).
EM_BOOL onKeyDown(int, const EmscriptenKeyboardEvent* e, void*)
{
    allowAudio();
    if (!page.open) {
        return EM_FALSE;
    }
    BrowserKeyDown down;
    down.code = e->code;
    down.key = e->key;
    down.shift = e->shiftKey != 0;
    down.ctrl = e->ctrlKey != 0;
    down.alt = e->altKey != 0;
    down.meta = e->metaKey != 0;
    down.repeat = e->repeat != 0;
    std::vector<PlatformEvent> events;
    if (!translateBrowserKeyDown(down, events)) {
        return EM_FALSE;
    }
    // An Alt+Enter right after the page's button switched acts on what the
    // page shows.
    followPageFullScreen();
    page.pending.insert(page.pending.end(), events.begin(), events.end());
    // The key reaches the queue now, while the program sleeps.
    runPassNow();
    // Every key belongs to the program while the canvas has the focus: Tab
    // would move the focus, Backspace and the F-keys and Alt combinations
    // would work the browser.
    return EM_TRUE;
}

EM_BOOL onFocus(int eventType, const EmscriptenFocusEvent*, void*)
{
    PlatformEvent event = eventOfType(PlatformEventType::ActivationChanged);
    event.active = eventType == EMSCRIPTEN_EVENT_FOCUS;
    page.pending.push_back(event);
    runPassNow();
    return EM_FALSE;
}

// The browser also leaves full screen by itself (Esc), and the page's button
// enters it: the console follows the page's state through a toggle of its
// own. The state counts, not the event, which comes a frame after the change.
EM_BOOL onFullScreenChange(int, const EmscriptenFullscreenChangeEvent*, void*)
{
    page.switching = false;
    followPageFullScreen();
    runPassNow();
    return EM_FALSE;
}

// A page shown again is painted whole, as an uncovered window is.
EM_BOOL onVisibilityChange(int, const EmscriptenVisibilityChangeEvent* e, void*)
{
    if (e->hidden == 0) {
        velmarrowRepaint();
    }
    return EM_FALSE;
}

void listen(bool on)
{
    const auto keys = on ? onKeyDown : nullptr;
    const auto focus = on ? onFocus : nullptr;
    emscripten_set_keydown_callback(canvasTarget, nullptr, EM_TRUE, keys);
    emscripten_set_focus_callback(canvasTarget, nullptr, EM_TRUE, focus);
    emscripten_set_blur_callback(canvasTarget, nullptr, EM_TRUE, focus);
    emscripten_set_fullscreenchange_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_FALSE,
                                             on ? onFullScreenChange : nullptr);
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, on ? onVisibilityChange : nullptr);
}

} // namespace

bool openPlatformWindow(const WindowRequest& request, std::string& error)
{
    if (page.open || request.width <= 0 || request.height <= 0) {
        error = "the canvas is already in use or the size is not valid";
        return false;
    }
    page.width = request.width;
    page.height = request.height;
    page.rgba.assign(static_cast<size_t>(request.width) * static_cast<size_t>(request.height) * 4,
                     0);
    page.pending.clear();
    page.fullScreen = false;
    preparePage(request.width, request.height);
    fitCanvas(request.width, request.height);
    setPageTitle(request.titleUtf8.c_str());
    if (request.fullScreen && requestPageFullScreen(1) == 0) {
        error = "the page cannot show full screen";
        return false;
    }
    page.fullScreen = request.fullScreen;
    listen(true);
    page.open = true;
    return true;
}

void closePlatformWindow()
{
    if (!page.open) {
        return;
    }
    listen(false);
    if (page.fullScreen) {
        requestPageFullScreen(0);
    }
    page.open = false;
    page.pending.clear();
}

void setPlatformTitle(const std::string& titleUtf8)
{
    setPageTitle(titleUtf8.c_str());
}

void presentRows(const uint32_t* surface, int firstRow, int lastRow, const uint8_t*)
{
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, page.height - 1);
    if (!page.open || surface == nullptr || firstRow > lastRow) {
        return;
    }
    const size_t width = static_cast<size_t>(page.width);
    for (size_t y = static_cast<size_t>(firstRow); y <= static_cast<size_t>(lastRow); ++y) {
        const uint32_t* in = surface + y * width;
        uint8_t* out = page.rgba.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x, out += 4) {
            const uint32_t pixel = in[x];
            out[0] = static_cast<uint8_t>(pixel >> 16);
            out[1] = static_cast<uint8_t>(pixel >> 8);
            out[2] = static_cast<uint8_t>(pixel);
            out[3] = 0xFF;
        }
    }
    putRows(page.rgba.data(), page.width, firstRow, lastRow - firstRow + 1);
}

bool pollPlatformEvent(PlatformEvent& event)
{
    if (page.pending.empty()) {
        return false;
    }
    event = page.pending.front();
    page.pending.pop_front();
    return true;
}

bool setFullScreen(bool fullScreen)
{
    if (!page.open) {
        return false;
    }
    if ((pageIsFullScreen() != 0) != fullScreen) {
        if (requestPageFullScreen(fullScreen ? 1 : 0) == 0) {
            return false;
        }
        page.switching = true;
    }
    page.fullScreen = fullScreen;
    return true;
}

void raiseWindowThreadPriority() {}

// The page's text mirror is always there for a screen reader to read.
bool screenReaderListening()
{
    return page.open;
}

// Only the rows that changed are written: a live region speaks what changes.
void publishScreenText(const ScreenText& screen)
{
    const AccessibleText text = accessibleText(screen, 0);
    const size_t rows = text.rowStarts.size();
    page.mirror.resize(rows);
    for (size_t row = 0; row < rows; ++row) {
        const auto start = static_cast<size_t>(text.rowStarts[row]);
        const size_t end =
            row + 1 < rows ? static_cast<size_t>(text.rowStarts[row + 1]) - 1 : text.text.size();
        std::string line = utf8Of(text.text.substr(start, end - start));
        if (line != page.mirror[row]) {
            setMirrorRow(static_cast<int>(row), line.c_str());
            page.mirror[row] = std::move(line);
        }
    }
}

// The page has no window thread: nothing to start before the window, and the
// passes run on the program's thread, so there is no wait to end.
bool startWindowSystem(std::string&)
{
    return true;
}

void stopWindowSystem() {}

WindowWait waitForWindowEvents(int)
{
    return WindowWait::TimedOut;
}

void interruptWindowWait() {}

void suspendScreenSaver()
{
    holdScreenAwake(1);
}

void restoreScreenSaver()
{
    holdScreenAwake(0);
}

// The program keeps the page's one thread.
bool startProgramThread(int (*)())
{
    return false;
}

int serveWindowSystem()
{
    return 0;
}

bool startWindowThread(void (*)(), std::string& error)
{
    error = "a web page has no thread for the window";
    return false;
}

void joinWindowThread() {}

bool startWindowPasses(void (*pass)())
{
    page.pass = pass;
    return true;
}

void wakeWindowPasses()
{
    runPassNow();
}

void stopWindowPasses()
{
    page.pass = nullptr;
}

void sleepMilliseconds(int milliseconds)
{
    if (milliseconds > 0) {
        // What the program drew before it sleeps is shown as the sleep begins.
        runPassNow();
        EM_ASM({ Module.velmarrowYields&& Module.velmarrowYields(); });
        emscripten_sleep(static_cast<unsigned>(milliseconds));
        EM_ASM({ Module.velmarrowResumes&& Module.velmarrowResumes(); });
    }
}

void playTone(int frequencyHz, int durationMs)
{
    if (durationMs <= 0) {
        return;
    }
    // Without audio the same time passes in silence.
    if (frequencyHz > 0) {
        startTone(frequencyHz, durationMs);
    }
    sleepMilliseconds(durationMs);
}
