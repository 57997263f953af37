// What the console hands over to screen readers on the fake backend: nothing
// while none listens, the whole grid once one begins, each change after the
// pass that shows it, the asterisks of a masked line, and the caret where the
// line editor waits.
#include "console/console.h"
#include "console/screen.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

constexpr int columns = 100;
constexpr int rows = 37;

void write(const std::string& text)
{
    writeConsole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

std::u32string publishedRow(const ScreenText& text, int row)
{
    if (text.cells.size() < static_cast<size_t>((row + 1) * columns)) {
        return {};
    }
    std::u32string cells = text.cells.substr(static_cast<size_t>(row * columns), columns);
    return cells.substr(0, cells.find_last_not_of(U' ') + 1);
}

std::u32string published(int row)
{
    return publishedRow(fakeWindowState().screenText, row);
}

// Lets the window thread pass until what it handed over satisfies the
// condition; fails after ten seconds.
void passUntil(const std::function<bool(const FakeWindowState&)>& condition, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        waitForFakeWindowPasses();
        if (condition(fakeWindowState())) {
            return;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for " << what;
    }
}

void drainKeys()
{
    while (!pollKey().empty()) {
    }
}

class ReaderText : public ::testing::Test {
  protected:
    void SetUp() override
    {
        resetFakePlatform();
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        setTextSize(columns, rows);
        drainKeys();
    }
    void TearDown() override
    {
        closeWindow();
        drainKeys();
    }
};

TEST_F(ReaderText, NothingIsHandedOverWhileNoReaderListens)
{
    write("Hello");
    clearScreen();
    write("again");
    waitForFakeWindowPasses();
    EXPECT_EQ(fakeWindowState().screenTextsPublished, 0);
}

TEST_F(ReaderText, AReaderThatBeginsGetsTheWholeGridAtOnce)
{
    setColour(0x6BB200, keepColour);
    write("1. Make a hidden message image.");
    waitForFakeWindowPasses();
    // Nothing changes on the screen: the reader's start alone brings the text.
    setFakeScreenReader(true);
    passUntil([](const FakeWindowState& s) { return s.screenTextsPublished > 0; },
              "the first hand-over");
    const ScreenText text = fakeWindowState().screenText;
    EXPECT_EQ(text.columns, columns);
    EXPECT_EQ(text.rows, rows);
    EXPECT_EQ(publishedRow(text, 0), U"1. Make a hidden message image.");
    EXPECT_EQ(text.colours[0] & 0xFFFFFFU, 0x6BB200U);
    EXPECT_EQ(text.caretRow, -1) << "no line editor waits";

    // Unchanged, the text is not handed over again.
    const int count = fakeWindowState().screenTextsPublished;
    waitForFakeWindowPasses();
    EXPECT_EQ(fakeWindowState().screenTextsPublished, count);
}

TEST_F(ReaderText, ChangesArriveAsTheScreenShowsThem)
{
    setFakeScreenReader(true);
    write("first line\r\n");
    moveCursor(rows, 1);
    write("last");
    passUntil([](const FakeWindowState&) { return published(rows - 1) == U"last"; },
              "the last row");
    EXPECT_EQ(published(0), U"first line");

    write("\r\n"); // scrolls the grid up one row
    passUntil([](const FakeWindowState&) { return published(rows - 2) == U"last"; }, "the scroll");
    EXPECT_EQ(published(0), U"");
    EXPECT_EQ(published(rows - 1), U"");

    clearScreen();
    passUntil([](const FakeWindowState&) { return published(rows - 2).empty(); }, "the clear");

    // Each code as its glyph shows it.
    write(std::string("\x01\x7F\x82\x00z", 5));
    passUntil([](const FakeWindowState&) { return !published(0).empty(); }, "the symbols");
    EXPECT_EQ(published(0), U"\u263A\u2302\u00E9 z");
}

TEST_F(ReaderText, AMaskedLineIsHandedOverAsItsAsterisksWithTheCaretAfterThem)
{
    setFakeScreenReader(true);
    moveCursor(22, 1);
    std::string password;
    std::thread program([&password] {
        inputLine("", false, true, true);
        readField(password);
    });
    {
        std::lock_guard lock(screen().lock);
        for (const char c : std::string("secret")) {
            postKey(static_cast<uint8_t>(c), 1);
        }
    }
    passUntil(
        [](const FakeWindowState& s) {
            return s.screenText.caretRow == 21 && s.screenText.caretColumn == 6 &&
                   publishedRow(s.screenText, 21) == U"******";
        },
        "the asterisks and the caret after them");
    for (int row = 0; row < rows; ++row) {
        const std::u32string text = published(row);
        EXPECT_EQ(text.find(U"secret"), std::u32string::npos) << "row " << row + 1;
        EXPECT_EQ(text.find(U's'), std::u32string::npos) << "row " << row + 1;
    }

    // Left moves only the caret: no pixel changes, and it is handed over all the same.
    {
        std::lock_guard lock(screen().lock);
        postKey(extendedKeyCode(0x4B), 1);
    }
    passUntil([](const FakeWindowState& s) { return s.screenText.caretColumn == 5; },
              "the caret moved left");
    {
        std::lock_guard lock(screen().lock);
        postKey(13, 1);
    }
    program.join();
    EXPECT_EQ(password, "secret");
}

TEST_F(ReaderText, InAPageTheTextIsHandedOverWhereTheProgramSleeps)
{
    closeWindow();
    resetFakePlatform();
    setFakePassesOnProgramThread(true);
    setFakeScreenReader(true);
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    setTextSize(columns, rows);
    write("Welcome");
    pause(1);
    EXPECT_EQ(published(0), U"Welcome");
}

} // namespace
