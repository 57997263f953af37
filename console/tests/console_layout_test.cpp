// The console on a web page's thread layout, on the fake backend: no window
// thread; the passes run where the program sleeps or waits for a key.
#include "console/console.h"
#include "console/screen.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

// Opens each test's window in the layout without a window thread, then runs one pass so that the
// fake's shown copy starts equal to the surface.
class ProgramThreadLayout : public ::testing::Test {
  protected:
    void SetUp() override
    {
        resetFakePlatform();
        // The layout has to be chosen before openWindow, which decides whether a window thread
        // starts.
        setFakePassesOnProgramThread(true);
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        setTextSize(100, 37);
        pause(1); // shows the cleared screen
    }
    void TearDown() override
    {
        closeWindow();
        resetFakePlatform();
    }
};

bool shownIsSurface()
{
    // The fake's state is copied before the screen lock is taken. The four-iterator comparison
    // also gives false when the two sizes differ.
    const FakeWindowState state = fakeWindowState();
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return std::equal(state.shown.begin(), state.shown.end(), s.pixels.begin(), s.pixels.end());
}

PlatformEvent eventOfType(PlatformEventType type)
{
    PlatformEvent event;
    event.type = type;
    return event;
}

TEST_F(ProgramThreadLayout, NoThreadStartsAndRowsShowAsAPauseBegins)
{
    EXPECT_TRUE(fakeWindowState().open);
    EXPECT_EQ(fakeWindowState().openedOn, std::this_thread::get_id()) << "no window thread";
    const int copies = fakeWindowState().presentCalls;
    printText("Hello", true);
    EXPECT_EQ(fakeWindowState().presentCalls, copies) << "nothing is copied while the program runs";
    EXPECT_FALSE(shownIsSurface());
    pause(1);
    EXPECT_TRUE(shownIsSurface());
}

TEST_F(ProgramThreadLayout, AKeyPollFindingNoKeyShowsWaitingRowsAtOnce)
{
    printText("Hello", true);
    // An empty answer means the program is about to wait, so the poll itself shows the printed
    // row, without a pause.
    EXPECT_EQ(pollKey(), "");
    EXPECT_TRUE(shownIsSurface());
    printText("again", true);
    EXPECT_FALSE(keyWaiting());
    EXPECT_TRUE(shownIsSurface());
}

TEST_F(ProgramThreadLayout, EventsAndTheTitleWaitForTheNextPass)
{
    PlatformEvent typed = eventOfType(PlatformEventType::TextInput);
    typed.codePoint = U'x';
    pushFakeEvent(typed);
    pushFakeEvent(eventOfType(PlatformEventType::FullScreenToggle));
    setWindowTitle("Web");
    // SetUp's pause already showed the cleared screen, so no changed row makes this poll run a
    // pass, and the typed key stays with the platform.
    EXPECT_FALSE(keyWaiting()) << "no rows wait, so no pass ran";
    pause(1);
    EXPECT_EQ(pollKey(), "x");
    const FakeWindowState state = fakeWindowState();
    EXPECT_EQ(state.titleUtf8, "Web");
    EXPECT_TRUE(state.fullScreen);
}

TEST_F(ProgramThreadLayout, ClosingEndsThePassesAndTheWindow)
{
    closeWindow();
    EXPECT_FALSE(fakeWindowState().open);
    PlatformEvent typed = eventOfType(PlatformEventType::TextInput);
    typed.codePoint = U'y';
    pushFakeEvent(typed);
    // With a window open this pause would run a pass and fetch the typed key.
    pause(1);
    EXPECT_EQ(pollKey(), "") << "no pass runs once the window is closed";
    // The next window may take the other layout.
    resetFakePlatform();
    // The reset also dropped the program-thread setting, so this window gets a thread of its own.
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    EXPECT_NE(fakeWindowState().openedOn, std::this_thread::get_id()) << "a window thread";
}

} // namespace
