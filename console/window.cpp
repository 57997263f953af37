// The screen record, the window thread and the window's lifetime.
#include "console/console.h"
#include "console/keymap.h"
#include "console/screen.h"
#include "files/files.h"
#include "platform/platform.h"
#include "text/encoding.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t titleLimit = 127;
// A change reaches the window at most this long after it was made.
constexpr auto refreshInterval = std::chrono::milliseconds(10);
// The longest the window thread sleeps with nothing to do: the window system
// does its own upkeep when its events are taken (SDL keeps X's screen saver
// from starting there every 30 s).
constexpr int upkeepIntervalMs = 5000;

std::string lastWindowError;
bool windowActive = true;

void markAllRowsChanged(Screen& s)
{
    std::fill(s.changedRows.begin(), s.changedRows.end(), uint8_t{1});
}

bool rowChanged(uint8_t flag)
{
    return flag != 0;
}

// Copies the span from the first to the last flagged row in one call.
void copyChangedRows(Screen& s)
{
    const auto first = std::find_if(s.changedRows.begin(), s.changedRows.end(), rowChanged);
    if (first == s.changedRows.end()) {
        return;
    }
    const auto last = std::find_if(s.changedRows.rbegin(), s.changedRows.rend(), rowChanged);
    const int firstRow = static_cast<int>(first - s.changedRows.begin());
    const int lastRow = static_cast<int>(s.changedRows.rend() - last) - 1;
    // Rows a fill left black, whatever the top byte: a window still black
    // there is not written, so the first picture touches only what it shows.
    for (int y = firstRow; y <= lastRow; ++y) {
        const auto row = static_cast<size_t>(y);
        s.blackRows[row] = s.filledRows[row] != 0 && (s.filledColours[row] & 0x00FFFFFFU) == 0;
    }
    presentRows(s.pixels.data(), firstRow, lastRow, s.blackRows.data());
    std::fill(first, last.base(), uint8_t{0});
}

void switchPresentation(Screen& s, bool fullScreen)
{
    if (fullScreen != s.fullScreen && setFullScreen(fullScreen)) {
        s.fullScreen = fullScreen;
    }
    markAllRowsChanged(s);
}

// Takes the window system's pending events without the screen lock: on
// Windows, moving the window runs a modal loop inside this call, which must
// not hold up the program's thread. What the events do happens under the lock.
void collectWindowEvents(std::vector<PlatformEvent>& events)
{
    events.clear();
    PlatformEvent event;
    while (pollPlatformEvent(event)) {
        events.push_back(event);
    }
}

void handleWindowEvents(Screen& s, const std::vector<PlatformEvent>& events)
{
    for (const PlatformEvent& event : events) {
        switch (event.type) {
        case PlatformEventType::Repaint:
            markAllRowsChanged(s);
            break;
        case PlatformEventType::ActivationChanged:
            windowActive = event.active;
            markAllRowsChanged(s);
            break;
        case PlatformEventType::FullScreenToggle:
            switchPresentation(s, !s.fullScreen);
            break;
        case PlatformEventType::Maximize:
            switchPresentation(s, true);
            break;
        case PlatformEventType::KeyDown:
        case PlatformEventType::TextInput:
        case PlatformEventType::CloseRequest:
            queueKeysForEvent(event, windowActive);
            break;
        case PlatformEventType::None:
            break;
        }
    }
}

bool textListeningAtLastPass(Screen& s)
{
    std::lock_guard lock(s.lock);
    return s.textListening;
}

// Sleeps until the next pass is due: the window system has events, the
// program waits for a key with changes not yet shown, the oldest change is a
// refresh interval old, the upkeep time has come, or the thread is to stop.
// After the first change it waits out the rest of the interval, so that the
// program can finish its picture rather than have it shown half drawn.
// Returns whether the pass is to copy the changed rows now; a pass for
// events alone copies them only once they are due.
bool sleepUntilPassDue(Screen& s)
{
    for (;;) {
        if (s.stopRequested.load() || s.wakeRequested.exchange(false)) {
            return true;
        }
        if (screenReaderListening() != textListeningAtLastPass(s)) {
            return true; // a reader began (or ended): the text goes over now
        }
        int timeoutMs = upkeepIntervalMs;
        {
            std::lock_guard lock(s.lock);
            if (!s.windowThreadIdle) {
                const auto left = s.firstChangeAt + refreshInterval - Clock::now();
                timeoutMs =
                    static_cast<int>(std::chrono::floor<std::chrono::milliseconds>(left).count());
                if (timeoutMs <= 0) {
                    return true;
                }
            }
        }
        switch (waitForWindowEvents(timeoutMs)) {
        case WindowWait::Events:
            return false;
        case WindowWait::TimedOut:
            return true;
        case WindowWait::Interrupted:
            break;
        }
    }
}

// The console's text for screen readers, as the pass found it under the
// lock: the cells' codes are turned into characters after the lock is let go.
struct TextCopy {
    int columns = 0;
    int rows = 0;
    std::vector<uint8_t> cells;
    std::vector<uint32_t> colours;
    int caretRow = -1;
    int caretColumn = -1;
    uint32_t background = 0;
};

// Whether to hand the text over: a reader listens, and it has just begun to
// or the text changed since the last hand-over and the pass showed the
// screen. Then copies it; the caller holds the lock.
bool copyTextIfWanted(Screen& s, bool shown, TextCopy& copy)
{
    const bool listening = screenReaderListening();
    const bool began = listening && !s.textListening;
    s.textListening = listening;
    if (!began && !(listening && shown && s.text.textVersion != s.publishedTextVersion)) {
        return false;
    }
    const TextConsole& text = s.text;
    copy.columns = text.columns;
    copy.rows = text.rows;
    copy.cells.assign(text.cells.begin(), text.cells.end());
    copy.colours.assign(text.cellColours.begin(), text.cellColours.end());
    copy.caretRow = text.caretRow;
    copy.caretColumn = text.caretColumn;
    copy.background = text.background;
    s.publishedTextVersion = text.textVersion;
    return true;
}

void publishTextCopy(const TextCopy& copy, ScreenText& out)
{
    out.columns = copy.columns;
    out.rows = copy.rows;
    const std::array<char32_t, 256>& glyphs = codePage437Glyphs();
    out.cells.resize(copy.cells.size());
    std::transform(copy.cells.begin(), copy.cells.end(), out.cells.begin(),
                   [&glyphs](uint8_t code) { return glyphs[code]; });
    out.colours.assign(copy.colours.begin(), copy.colours.end());
    out.caretRow = copy.caretRow;
    out.caretColumn = copy.caretColumn;
    out.background = copy.background;
    publishScreenText(out);
}

// One pass: the title, the changed rows when they are to be copied or due,
// then the events, and the text when a screen reader wants it. Rows that the
// events mark changed are copied a refresh interval later at the latest;
// with none left the thread goes idle.
void makeWindowPass(Screen& s, std::vector<PlatformEvent>& events, bool copyRows)
{
    static TextCopy textCopy;
    static ScreenText screenText;
    collectWindowEvents(events);
    bool textCopied = false;
    {
        std::lock_guard lock(s.lock);
        if (s.titleChanged) {
            setPlatformTitle(windows1252ToUtf8(s.title));
            s.titleChanged = false;
        }
        const auto now = Clock::now();
        const bool copied =
            copyRows || s.windowThreadIdle || now >= s.firstChangeAt + refreshInterval;
        if (copied) {
            copyChangedRows(s);
        }
        handleWindowEvents(s, events);
        textCopied = copyTextIfWanted(s, copied, textCopy);
        const bool changesLeft = rowsWaitingToBeShown(s);
        if (changesLeft && (copied || s.windowThreadIdle)) {
            s.firstChangeAt = now;
        }
        s.windowThreadIdle = !changesLeft;
    }
    if (textCopied) {
        publishTextCopy(textCopy, screenText);
    }
}

// Opens the window where the passes run; false, with the reason kept, when
// it cannot be opened.
bool beginWindow(const WindowRequest& request)
{
    std::string error;
    if (!openPlatformWindow(request, error)) {
        lastWindowError = error.empty() ? "the window could not be created" : error;
        return false;
    }
    suspendScreenSaver();
    windowActive = true;
    return true;
}

void endWindow()
{
    restoreScreenSaver();
    closePlatformWindow();
}

// What the window thread starts with, set before each start. The platform
// runs the thread where its layout puts it (startWindowThread).
struct WindowThreadStart {
    WindowRequest request;
    std::promise<bool> ready;
};
WindowThreadStart windowThreadStart;

void runWindowThread()
{
    Screen& s = screen();
    raiseWindowThreadPriority();
    if (!beginWindow(windowThreadStart.request)) {
        windowThreadStart.ready.set_value(false);
        return;
    }
    windowThreadStart.ready.set_value(true);

    std::vector<PlatformEvent> events;
    events.reserve(64);
    bool copyRows = false; // the program has only begun its first picture
    while (!s.stopRequested.load()) {
        makeWindowPass(s, events, copyRows);
        copyRows = sleepUntilPassDue(s);
    }
    endWindow();
}

// Where the platform has no thread for the window (a web page), it runs the
// passes on the program's thread at the points where that thread sleeps or
// waits, so a pass always falls between two drawing operations and copies
// whatever has changed. The one sleep under the screen lock, a tone while
// printing, is in a page without threads, where the lock is nothing: the pass
// then shows what was printed before the tone.
bool passesOnProgramThread = false;
std::vector<PlatformEvent> programThreadEvents;

void programThreadPass()
{
    makeWindowPass(screen(), programThreadEvents, true);
}

// Opens the window where the platform's layout puts the window passes: on
// the program's thread (a web page), or on a window thread that the platform
// runs on the main thread (SDL) or as a thread of its own (Windows); false,
// with the reason kept, when it cannot.
bool startWindow(Screen& s, bool fullScreen)
{
    WindowRequest request;
    request.width = s.width;
    request.height = s.height;
    request.titleUtf8 = windows1252ToUtf8(s.title);
    request.fullScreen = fullScreen;
    s.stopRequested = false;
    s.wakeRequested = false;
    // Nothing to show yet: the program's first change wakes the thread.
    s.windowThreadIdle = true;
    // Set before the thread starts: from its first pass on it owns the flag
    // under the lock, and may already switch presentation then.
    s.fullScreen = fullScreen;
    passesOnProgramThread = startWindowPasses(programThreadPass);
    if (passesOnProgramThread) {
        // Nothing waits before the window is open, so no pass runs before.
        if (!beginWindow(request)) {
            stopWindowPasses();
            passesOnProgramThread = false;
            s.fullScreen = false;
            return false;
        }
        return true;
    }
    windowThreadStart.request = request;
    windowThreadStart.ready = std::promise<bool>();
    std::future<bool> isReady = windowThreadStart.ready.get_future();
    std::string error;
    if (!startWindowThread(runWindowThread, error)) {
        lastWindowError = error;
        s.fullScreen = false;
        return false;
    }
    const bool opened = isReady.get();
    if (!opened) {
        joinWindowThread();
        s.fullScreen = false;
    }
    return opened;
}

} // namespace

Screen& screen()
{
    static Screen record;
    return record;
}

void markRowsChanged(Screen& s, int firstRow, int lastRow)
{
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, s.height - 1);
    for (int y = firstRow; y <= lastRow; ++y) {
        s.changedRows[static_cast<size_t>(y)] = 1;
        s.filledRows[static_cast<size_t>(y)] = 0;
    }
    if (firstRow <= lastRow) {
        noteScreenChanged(s);
    }
}

void noteScreenChanged(Screen& s)
{
    if (s.windowThreadIdle) {
        s.windowThreadIdle = false;
        s.firstChangeAt = Clock::now();
        interruptWindowWait();
    }
}

void fillSurfaceRows(Screen& s, int firstRow, int endRow, uint32_t colour)
{
    if (firstRow >= endRow) {
        return;
    }
    // One row element by element, the others copied from it: memcpy is
    // several times faster than a long element loop. Rows that hold the
    // colour already are left alone, so never-drawn pages stay untouched.
    const size_t width = static_cast<size_t>(s.width);
    const uint32_t* filled = nullptr;
    for (int y = firstRow; y < endRow; ++y) {
        const auto row = static_cast<size_t>(y);
        s.changedRows[row] = 1;
        if (s.filledRows[row] != 0 && s.filledColours[row] == colour) {
            continue;
        }
        uint32_t* target = s.pixels.data() + row * width;
        if (filled == nullptr) {
            std::fill(target, target + width, colour);
            filled = target;
        } else {
            std::memcpy(target, filled, width * sizeof(uint32_t));
        }
        s.filledRows[row] = 1;
        s.filledColours[row] = colour;
    }
    noteScreenChanged(s);
}

void forgetFilledRows(Screen& s)
{
    std::fill(s.filledRows.begin(), s.filledRows.end(), uint8_t{0});
}

void wakeWindowThread(Screen& s)
{
    s.wakeRequested = true;
    interruptWindowWait();
    wakeWindowPasses();
}

bool rowsWaitingToBeShown(const Screen& s)
{
    return std::any_of(s.changedRows.begin(), s.changedRows.end(), rowChanged);
}

const std::string& windowError()
{
    return lastWindowError;
}

void setWindowTitle(const std::string& title)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    s.title = title.substr(0, titleLimit);
    s.titleChanged = s.open;
    if (s.open) {
        noteScreenChanged(s);
    }
}

int openWindow(int width, int height, int depth)
{
    constexpr int depths[] = {8, 15, 16, 24, 32};
    if (width <= 0 || height <= 0 ||
        std::find(std::begin(depths), std::end(depths), depth) == std::end(depths)) {
        return 1;
    }
    Screen& s = screen();
    if (s.open) {
        return 1;
    }
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    try {
        // Zero pages until drawn on: the rows are known to be black.
        s.pixels = SurfacePixels(pixelCount);
        s.changedRows.assign(static_cast<size_t>(height), 0);
        s.filledRows.assign(static_cast<size_t>(height), 1);
        s.filledColours.assign(static_cast<size_t>(height), 0);
        s.blackRows.assign(static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        lastWindowError = "not enough memory for the window surface";
        return 1;
    }
    s.width = width;
    s.height = height;
    s.foreground = 0xFFFFFFFF;
    s.background = 0;
    s.palette.fill(0);
    const uint64_t textVersion = s.text.textVersion;
    s.text = TextConsole{};
    s.text.columns = width / 8;
    s.text.rows = height / 8;
    s.text.cellWidth = 8;
    s.text.cellHeight = 8;
    s.text.textVersion = textVersion;
    s.textListening = false;
    s.publishedTextVersion = 0;

    std::string error;
    const bool started = startWindowSystem(error);
    if (!started) {
        lastWindowError = error.empty() ? "the window system could not be started" : error;
    }
    if (!started || (!startWindow(s, false) && !startWindow(s, true))) {
        if (started) {
            stopWindowSystem();
        }
        s.windowThreadIdle = false;
        s.pixels = SurfacePixels();
        s.changedRows.clear();
        s.filledRows.clear();
        s.filledColours.clear();
        s.blackRows.clear();
        s.width = 0;
        s.height = 0;
        return 1;
    }
    std::lock_guard lock(s.lock);
    s.open = true;
    return 0;
}

void closeWindow()
{
    closeAllFiles();
    Screen& s = screen();
    if (!s.open) {
        return;
    }
    s.stopRequested = true;
    if (passesOnProgramThread) {
        stopWindowPasses();
        endWindow();
        passesOnProgramThread = false;
    } else {
        wakeWindowThread(s);
        joinWindowThread();
    }
    stopWindowSystem();
    std::lock_guard lock(s.lock);
    s.open = false;
    s.fullScreen = false;
    s.windowThreadIdle = false;
}

void endProgram(int exitCode)
{
    closeWindow();
    std::exit(exitCode);
}
