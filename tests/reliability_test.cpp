// The two threads through whole flows with keys typed into the window while
// the program polls, and a long session of make-and-read cycles that must
// keep every line and hold its memory (fake backend).
#include "platform/fake_platform.h"
#include "tests/reliability_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace reliability;

// Runs in the test's working folder, a fresh one, with the program started.
class InProgram : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path.empty());
        before = fs::current_path();
        fs::current_path(folder.path);
        ASSERT_TRUE(startProgram(state));
    }
    void TearDown() override
    {
        closeWindow();
        drainKeys();
        fs::current_path(before);
    }

    TempFolder folder;
    fs::path before;
    ProgramState state;
};

// Types keys as events of the window, one at a time: each is pushed once the
// one before has been taken from the key queue, so none is lost however the
// program's thread is busy meanwhile.
void typeIntoWindow(std::string_view keys, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseMs(0, 4);
    for (const char key : keys) {
        PlatformEvent event;
        if (key == '\r') {
            event.type = PlatformEventType::KeyDown;
            event.key = Key::Enter;
        } else {
            event.type = PlatformEventType::TextInput;
            event.codePoint = static_cast<uint8_t>(key);
        }
        pushFakeEvent(event);
        waitForFakeWindowPasses();
        while (keyWaiting()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    }
}

using WindowThreadTyping = InProgram;

TEST_F(WindowThreadTyping, MakeAndReadTypedIntoTheWindowWhileTheProgramPollsAndDraws)
{
    std::string expectedLines;
    for (unsigned round = 0; round < 2; ++round) {
        const std::string message = round == 0 ? "Race free" : "Two threads";
        // The read's keys come while the make is still drawing and saving.
        std::thread typist(typeIntoWindow, message + "\rpw\rpw\ry", round);
        makeHiddenMessage(state);
        readHiddenMessage(state);
        typist.join();
        expectedLines += message + "\r\n";
        EXPECT_TRUE(sameBytes(fileContents(imageName), hiddenMessageBitmap(message, "pw")))
            << message;
        EXPECT_EQ(fileContents("Messages.txt"), expectedLines);
        EXPECT_FALSE(keyWaiting());
    }
}

// The desktop program's thread layout: the main thread is kept for the window
// thread and the program runs on a thread of its own, as main runs it.
int runAsMainRunsIt(int (*program)())
{
    return startProgramThread(program) ? serveWindowSystem() : program();
}

// Each round's password Enter is followed by close requests, one after
// another until the make (and so its save) has returned; the read that
// follows and the files show that they changed nothing.
struct MainThreadRound {
    std::thread::id programThread;
    std::thread::id mainThread;
    int closeRequests = 0;
};
MainThreadRound mainThreadRound;

void requestClosesUntil(const std::atomic<bool>& made)
{
    PlatformEvent close;
    close.type = PlatformEventType::CloseRequest;
    while (!made.load()) {
        pushFakeEvent(close);
        ++mainThreadRound.closeRequests;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int makeAndReadWithCloseRequests()
{
    mainThreadRound.programThread = std::this_thread::get_id();
    ProgramState state;
    if (!startProgram(state)) {
        return 1;
    }
    std::string expectedLines;
    for (unsigned round = 0; round < 2; ++round) {
        const std::string message = round == 0 ? "Main thread" : "Close| please";
        std::atomic<bool> made{false};
        std::thread typist([&] {
            typeIntoWindow(message + "\rpw\r", round);
            requestClosesUntil(made);
            typeIntoWindow("pw\ry", round);
        });
        makeHiddenMessage(state);
        made = true;
        readHiddenMessage(state);
        typist.join();
        expectedLines += (round == 0 ? "Main thread" : "Close, please") + std::string("\r\n");
        EXPECT_TRUE(sameBytes(fileContents(imageName), hiddenMessageBitmap(message, "pw")))
            << message;
        EXPECT_EQ(fileContents("Messages.txt"), expectedLines);
        EXPECT_TRUE(fakeWindowState().open) << "a close request never closes the window";
    }
    closeWindow();
    drainKeys();
    return 7;
}

TEST(MainThreadLayout, MakeAndReadTypedIntoTheWindowWithCloseRequestsWhileSaving)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    resetFakePlatform();
    mainThreadRound = MainThreadRound{};
    EXPECT_EQ(runAsMainRunsIt(makeAndReadWithCloseRequests), 7);
    fs::current_path(before);

    const FakeWindowState state = fakeWindowState();
    EXPECT_NE(mainThreadRound.programThread, std::this_thread::get_id());
    EXPECT_EQ(state.openedOn, std::this_thread::get_id()) << "the window thread is the main one";
    EXPECT_EQ(state.startedOn, std::this_thread::get_id());
    EXPECT_EQ(state.stoppedOn, std::this_thread::get_id());
    EXPECT_FALSE(state.open);
    EXPECT_FALSE(state.windowSystemStarted);
    EXPECT_GT(mainThreadRound.closeRequests, 0);
}

// endProgram ends the process from the program's thread, with its code, while
// the main thread waits for work; a program that returns with its window
// still open ends the process too, rather than leave the main thread in it.
int endWithCode3()
{
    if (openWindow(800, 600, 24) != 0) {
        return 1;
    }
    endProgram(3);
}

int returnWithTheWindowOpen()
{
    return openWindow(800, 600, 24) == 0 ? 5 : 1;
}

TEST(MainThreadLayout, TheProgramsEndEndsTheProcessWithItsCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(runAsMainRunsIt(endWithCode3)), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(std::exit(runAsMainRunsIt(returnWithTheWindowOpen)), testing::ExitedWithCode(5),
                "");
}

using LongSession = InProgram;

TEST_F(LongSession, FiftyCyclesKeepEveryLineAndHoldTheirMemory)
{
    constexpr uint32_t cycles = 50;
    size_t messagesBytes = 0;
    long firstPeakKb = 0;
    long firstResidentKb = 0;
    for (uint32_t cycle = 1; cycle <= cycles; ++cycle) {
        const std::string problem = runSoakCycle(state, cycle, messagesBytes);
        ASSERT_EQ(problem, "");
        if (cycle == 1) {
            firstPeakKb = statusKilobytes("VmHWM");
            firstResidentKb = statusKilobytes("VmRSS");
        }
    }
    const long peakGrowthKb = statusKilobytes("VmHWM") - firstPeakKb;
    const long residentGrowthKb = statusKilobytes("VmRSS") - firstResidentKb;
    std::printf("[ figures  ] %u cycles, %zu bytes appended; VmHWM %+ld kB, VmRSS %+ld kB "
                "from cycle 1\n",
                cycles, messagesBytes, peakGrowthKb, residentGrowthKb);
    // Sanitizers keep freed memory aside for a while; they find leaks themselves.
    if (!underSanitizer) {
        // A buffer of the image's size lost per cycle would add about 30 MB.
        EXPECT_LT(peakGrowthKb, 4096);
        EXPECT_LT(residentGrowthKb, 4096);
    }
}

} // namespace
