// The backend linked into the unit tests: no window system at all.
#include "platform/fake_platform.h"
#include "platform/main_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct FakePlatform {
    std::mutex mutex;
    std::condition_variable passEnded;
    FakeWindowState state;
    std::deque<PlatformEvent> events;
    FakeWaitRecord wait;       // passes: polls that found the queue empty, one per pass
    long passesWanted = 0;     // waitForFakeWindowPasses wakes the thread until then
    long passesBeforeWait = 0; // passes begun when the thread last came to wait: all ended
    bool interrupted = false;
    bool failWindowed = false;
    bool failFullScreen = false;
    bool failSwitch = false;
    bool pollHeld = false;   // the next poll waits inside, as a modal loop does
    bool insidePoll = false; // the window thread is waiting there
    // The web page's layout: no window thread, the passes run where the
    // program sleeps or waits.
    bool passesOnProgramThread = false;
    void (*pass)() = nullptr;
    bool screenReader = false;
};

FakePlatform& fake()
{
    static FakePlatform platform;
    return platform;
}

// Runs the console's pass as a web page does; the fake's own lock is not held,
// since the pass calls the fake again.
void runProgramThreadPass()
{
    void (*pass)() = nullptr;
    {
        FakePlatform& f = fake();
        std::lock_guard lock(f.mutex);
        pass = f.pass;
    }
    if (pass != nullptr) {
        pass();
    }
}

} // namespace

// On the main thread where a test hands it over, as SDL's.
bool startWindowSystem(std::string&)
{
    runOnMainThread([] {
        FakePlatform& f = fake();
        std::lock_guard lock(f.mutex);
        f.state.windowSystemStarted = true;
        f.state.startedOn = std::this_thread::get_id();
    });
    return true;
}

void stopWindowSystem()
{
    runOnMainThread([] {
        FakePlatform& f = fake();
        std::lock_guard lock(f.mutex);
        f.state.windowSystemStarted = false;
        f.state.stoppedOn = std::this_thread::get_id();
    });
}

bool openPlatformWindow(const WindowRequest& request, std::string& error)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    if (request.fullScreen ? f.failFullScreen : f.failWindowed) {
        error = "the fake display refused the window";
        return false;
    }
    f.state.open = true;
    f.state.openedOn = std::this_thread::get_id();
    f.state.request = request;
    f.state.titleUtf8 = request.titleUtf8;
    f.state.fullScreen = request.fullScreen;
    f.state.shown.assign(static_cast<size_t>(request.width) * static_cast<size_t>(request.height),
                         0);
    return true;
}

void closePlatformWindow()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.state.open = false;
    f.passEnded.notify_all();
}

void setPlatformTitle(const std::string& titleUtf8)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.state.titleUtf8 = titleUtf8;
}

void presentRows(const uint32_t* surface, int firstRow, int lastRow, const uint8_t*)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    const size_t width = static_cast<size_t>(f.state.request.width);
    std::copy(surface + static_cast<size_t>(firstRow) * width,
              surface + static_cast<size_t>(lastRow + 1) * width,
              f.state.shown.begin() +
                  static_cast<ptrdiff_t>(static_cast<size_t>(firstRow) * width));
    ++f.state.presentCalls;
}

bool pollPlatformEvent(PlatformEvent& event)
{
    FakePlatform& f = fake();
    std::unique_lock lock(f.mutex);
    if (f.pollHeld) {
        f.insidePoll = true;
        f.passEnded.notify_all();
        f.passEnded.wait(lock, [&] { return !f.pollHeld; });
        f.insidePoll = false;
    }
    if (f.events.empty()) {
        ++f.wait.passes;
        f.passEnded.notify_all();
        return false;
    }
    event = f.events.front();
    f.events.pop_front();
    return true;
}

WindowWait waitForWindowEvents(int timeoutMs)
{
    FakePlatform& f = fake();
    std::unique_lock lock(f.mutex);
    ++f.wait.waits;
    f.wait.waiting = true;
    f.passesBeforeWait = f.wait.passes;
    f.wait.timeoutMs = timeoutMs;
    f.passEnded.notify_all();
    const auto eventsWaiting = [&] { return !f.events.empty() || f.pollHeld; };
    // Passes that a test waits for come as if the wait had run its time.
    const auto passWanted = [&] { return f.wait.passes < f.passesWanted; };
    const bool woken = f.passEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return f.interrupted || eventsWaiting() || passWanted();
    });
    f.wait.waiting = false;
    const bool interrupted = f.interrupted;
    f.interrupted = false;
    if (!woken) {
        return WindowWait::TimedOut;
    }
    if (eventsWaiting()) {
        return WindowWait::Events;
    }
    return interrupted ? WindowWait::Interrupted : WindowWait::TimedOut;
}

void interruptWindowWait()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    ++f.wait.interrupts;
    f.interrupted = true;
    f.passEnded.notify_all();
}

bool setFullScreen(bool fullScreen)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    if (f.failSwitch) {
        return false;
    }
    f.state.fullScreen = fullScreen;
    return true;
}

void raiseWindowThreadPriority() {}

bool startWindowPasses(void (*pass)())
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    if (!f.passesOnProgramThread) {
        return false;
    }
    f.pass = pass;
    return true;
}

void wakeWindowPasses()
{
    runProgramThreadPass();
}

void stopWindowPasses()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.pass = nullptr;
}

void sleepMilliseconds(int milliseconds)
{
    runProgramThreadPass();
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void suspendScreenSaver()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.state.screenSaverSuspended = true;
}

void restoreScreenSaver()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.state.screenSaverSuspended = false;
}

void playTone(int frequencyHz, int durationMs)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.state.tones.emplace_back(frequencyHz, durationMs);
}

bool screenReaderListening()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    return f.screenReader;
}

void publishScreenText(const ScreenText& text)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.state.screenText = text;
    ++f.state.screenTextsPublished;
}

void setFakeScreenReader(bool listening)
{
    {
        FakePlatform& f = fake();
        std::lock_guard lock(f.mutex);
        f.screenReader = listening;
    }
    interruptWindowWait();
}

void setFakeWindowFailures(bool windowed, bool fullScreen)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.failWindowed = windowed;
    f.failFullScreen = fullScreen;
}

void setFakeFullScreenFailure(bool fails)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.failSwitch = fails;
}

void setFakePassesOnProgramThread(bool onProgramThread)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.passesOnProgramThread = onProgramThread;
}

void pushFakeEvent(const PlatformEvent& event)
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.events.push_back(event);
    f.passEnded.notify_all();
}

void waitForFakeWindowPasses()
{
    FakePlatform& f = fake();
    std::unique_lock lock(f.mutex);
    // Two empty polls after the queue drained: the second one's pass began
    // after every event was handled, and copied the rows they changed.
    f.passEnded.wait(lock, [&] { return f.events.empty() || !f.state.open; });
    const long target = f.wait.passes + 2;
    f.passesWanted = std::max(f.passesWanted, target);
    f.passEnded.notify_all();
    // Until the second pass has ended too: a pass may copy only what is due,
    // and the second one, which this call asked for, copies all.
    f.passEnded.wait(lock, [&] { return f.passesBeforeWait >= target || !f.state.open; });
}

FakeWaitRecord fakeWaitRecord()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    return f.wait;
}

bool waitForFakeWindowSleep(const FakeWaitRecord& since, int minimumTimeoutMs)
{
    FakePlatform& f = fake();
    std::unique_lock lock(f.mutex);
    return f.passEnded.wait_for(lock, std::chrono::seconds(10), [&] {
        return f.wait.waits > since.waits && f.wait.waiting && f.wait.timeoutMs >= minimumTimeoutMs;
    });
}

void holdFakeEventPoll()
{
    FakePlatform& f = fake();
    std::unique_lock lock(f.mutex);
    f.pollHeld = true;
    f.passEnded.notify_all();
    f.passEnded.wait(lock, [&] { return f.insidePoll; });
}

void releaseFakeEventPoll()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.pollHeld = false;
    f.passEnded.notify_all();
}

FakeWindowState fakeWindowState()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    return f.state;
}

void resetFakePlatform()
{
    FakePlatform& f = fake();
    std::lock_guard lock(f.mutex);
    f.state = FakeWindowState{};
    f.events.clear();
    f.failWindowed = false;
    f.failFullScreen = false;
    f.failSwitch = false;
    f.interrupted = false;
    f.passesOnProgramThread = false;
    f.pass = nullptr;
    f.screenReader = false;
}
