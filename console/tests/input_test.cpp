// inputLine's line editor (keys queued as the window thread queues them, the
// echo read back as text) and readField over typed lines and files.
#include "console/console.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "console/screen_text.h"
#include "files/files.h"
#include "platform/fake_platform.h"
#include "tests/field_cases.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#endif

namespace {

// Packs an extended key the way postKey takes it, with 255 in the low byte and the second byte
// above it: 0x48 gives 0x48 * 256 + 255 = 0x48FF.
constexpr int32_t extendedKey(int secondByte)
{
    return secondByte * 256 + 255;
}
constexpr int32_t up = extendedKey(0x48);
constexpr int32_t down = extendedKey(0x50);
constexpr int32_t left = extendedKey(0x4B);
constexpr int32_t right = extendedKey(0x4D);
constexpr int32_t home = extendedKey(0x47);
constexpr int32_t end = extendedKey(0x4F);
constexpr int32_t del = extendedKey(0x53);
constexpr int32_t backspace = 8;
constexpr int32_t tab = 9;
constexpr int32_t enter = 13;
constexpr int32_t escape = 27;

using Keys = std::vector<int32_t>;

Keys keysOf(const std::string& typed)
{
    Keys keys;
    for (const char c : typed) {
        // Going through uint8_t keeps bytes from 0x80 up positive where char is signed; 0x82 must
        // be queued as 130, not -126.
        keys.push_back(static_cast<uint8_t>(c));
    }
    return keys;
}

Keys join(std::initializer_list<Keys> parts)
{
    Keys keys;
    for (const Keys& part : parts) {
        keys.insert(keys.end(), part.begin(), part.end());
    }
    return keys;
}

Keys repeat(int32_t key, size_t count)
{
    // The parentheses choose the constructor taking a count and a value; braces would ask for a
    // list of two elements.
    return Keys(count, key);
}

std::string firstField()
{
    // The starting value is not empty, so a test that expects "" also proves that readField
    // assigned its argument. Each call takes one field, and successive calls walk along the line.
    std::string field = "unchanged";
    readField(field);
    return field;
}

void drainKeys()
{
    // The loop asks keyWaiting instead of looking at the polled text, because a queued code 0
    // polls as an empty string although it was waiting.
    while (keyWaiting()) {
        pollKey();
    }
}

// Runs inputLine while a second thread types the keys as the window thread
// would queue them: never more than the fifteen the queue holds at once.
void typeLine(const Keys& keys, bool masked = false, bool addNewLine = true)
{
    // inputLine blocks the calling thread, so the keys have to come from another one. The lambda
    // holds keys by reference, which lasts because typeLine joins the thread before it returns.
    std::thread typist([&keys] {
        size_t next = 0;
        while (next < keys.size()) {
            {
                // postKey runs with the screen lock held, as on the window thread. The inner
                // braces release the lock before the wait below, so the thread does not sleep
                // while holding it.
                std::lock_guard lock(screen().lock);
                for (int slot = 0; slot < 15 && next < keys.size(); ++slot) {
                    postKey(keys[next++], 1);
                }
            }
            // The next batch waits for an empty queue, since a sixteenth key would push out the
            // oldest. 600 characters and Enter thus go in as 41 batches. The key that finishes the
            // line must be the last in the list: without one inputLine goes on waiting, and keys
            // left in the queue behind it would keep this loop running.
            while (keyWaiting()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    inputLine("", false, addNewLine, masked);
    typist.join();
}

std::string rowStart(int row, size_t length)
{
    // Unlike trimmedRowText this keeps trailing blanks, so a test can check that cells behind the
    // text were cleared.
    return rowText(row).substr(0, length);
}

// Gives each test a 100 by 37 grid with the cursor at row 8, column 1. The row and column numbers
// expected below rest on these values, for example that 600 characters fill rows 8 to 13.
class LineInput : public ::testing::Test {
  protected:
    void SetUp() override
    {
        resetFakePlatform();
        // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        setTextSize(100, 37);
        drainKeys();
        moveCursor(8, 1);
    }
    void TearDown() override
    {
        // The window is closed before the queue is drained, so that keys its thread queued up to
        // then do not reach the next test.
        closeWindow();
        drainKeys();
    }

    static void expectCursor(int row, int column)
    {
        const CursorPosition cursor = getCursor();
        EXPECT_EQ(cursor.row, row);
        EXPECT_EQ(cursor.column, column);
    }
};

TEST_F(LineInput, TypedLineIsEchoedAndItsFirstFieldRead)
{
    typeLine(join({keysOf("Hello, world"), {enter}}));
    EXPECT_EQ(trimmedRowText(8), "Hello, world");
    // With addNewLine left at true, finishing the line moves the cursor from row 8 to the start of
    // row 9.
    expectCursor(9, 1);
    // The comma separates the fields and the blank after it is skipped, so the second field is
    // "world" without a leading space.
    EXPECT_EQ(firstField(), "Hello");
    EXPECT_EQ(firstField(), "world");
    EXPECT_EQ(firstField(), "") << "an exhausted line gives the empty string";

    moveCursor(12, 1);
    typeLine(join({keysOf("Hello| world"), {10}})); // a line feed finishes too
    EXPECT_EQ(firstField(), "Hello| world");
}

TEST_F(LineInput, MaskedEchoShowsAsterisksAndKeepsTheTypedBytes)
{
    setColour(0x28EDB2, keepColour);
    typeLine(join({keysOf("secret"), {enter}}), true);
    EXPECT_EQ(trimmedRowText(8), "******");
    EXPECT_EQ(cellForeground(8, 1), 0x28EDB2U) << "the echo uses the current colour";
    EXPECT_EQ(firstField(), "secret");

    moveCursor(10, 1);
    // Backspace has to remove one asterisk and one stored byte together: six typed characters
    // leave five of each.
    typeLine(join({keysOf("secret"), {backspace, enter}}), true);
    EXPECT_EQ(trimmedRowText(10), "*****");
    EXPECT_EQ(firstField(), "secre");

    moveCursor(12, 1);
    // Two steps left from offset 4 reach offset 2, so X goes between b and c. The masked row can
    // show only the new length; the order of the bytes is checked through the field.
    typeLine(join({keysOf("abcd"), {left, left}, keysOf("X"), {enter}}), true);
    EXPECT_EQ(trimmedRowText(12), "*****");
    EXPECT_EQ(firstField(), "abXcd");
}

TEST_F(LineInput, SixHundredCharactersFillSixRowsExactly)
{
    std::string typed;
    for (int i = 0; i < 600; ++i) {
        typed += static_cast<char>('A' + i % 26);
    }
    // Without the added new line the cursor shows where the echo itself ended. The 600th character
    // fills row 13, column 100, and the cursor has already wrapped to row 14, column 1.
    typeLine(join({keysOf(typed), {enter}}), false, false);
    expectCursor(14, 1);
    for (int row = 8; row <= 13; ++row) {
        EXPECT_EQ(rowText(row), typed.substr(static_cast<size_t>(row - 8) * 100, 100))
            << "row " << row;
    }
    EXPECT_EQ(trimmedRowText(14), "");
    EXPECT_EQ(firstField(), typed);

    moveCursor(20, 1);
    // The same text fills rows 20 to 25 and wraps to row 26; the added new line then moves on once
    // more, to row 27.
    typeLine(join({keysOf(typed), {enter}}));
    expectCursor(27, 1);

    moveCursor(8, 1);
    typeLine(join({keysOf(std::string(30, 'x')), {enter}}));
    expectCursor(9, 1);
}

TEST_F(LineInput, TabFillsToTheNextMultipleOfEightOfTheLine)
{
    moveCursor(8, 3); // counted from the line's start, not the screen column
    // Five characters are in the line, so Tab adds three blanks to reach offset 8. Counting from
    // the screen's left edge, where the cursor is already past seven cells, would add only one.
    typeLine(join({keysOf("abcde"), {tab}, keysOf("x"), {enter}}));
    EXPECT_EQ(firstField(), "abcde   x");
    EXPECT_EQ(rowStart(8, 11), "  abcde   x");

    // At offset 8 the line is already on a multiple of eight, and Tab adds a full eight blanks,
    // which puts x at offset 16.
    typeLine(join({keysOf("abcdefgh"), {tab}, keysOf("x"), {enter}}));
    EXPECT_EQ(firstField(), "abcdefgh        x");

    // Tab after Home inserts its blanks in front of existing text. The field cannot show them, so
    // the row is checked as well.
    typeLine(join({keysOf("ab"), {home, tab}, {enter}}));
    EXPECT_EQ(firstField(), "ab") << "leading blanks are skipped by the field reader";
    EXPECT_EQ(trimmedRowText(10), "        ab");
}

TEST_F(LineInput, InsertingAndDeletingMidLineRedrawTheTail)
{
    typeLine(join({keysOf("abcd"), {left, left}, keysOf("X"), {enter}}));
    EXPECT_EQ(trimmedRowText(8), "abXcd");
    EXPECT_EQ(firstField(), "abXcd");

    // Backspace at offset 3 removes c and pulls "def" one cell left. Comparing seven cells proves
    // that the old f at the end was blanked.
    typeLine(join({keysOf("abcdef"), {left, left, left, backspace}, {enter}}));
    EXPECT_EQ(rowStart(9, 7), "abdef  ");
    EXPECT_EQ(firstField(), "abdef");

    // Home and Delete leave "bc", Z goes in front of it, and End puts the exclamation mark behind
    // the last character instead of after Z.
    typeLine(join({keysOf("abc"), {home, del}, keysOf("Z"), {end}, keysOf("!"), {enter}}));
    EXPECT_EQ(rowStart(10, 5), "Zbc! ");
    EXPECT_EQ(firstField(), "Zbc!");

    typeLine(join({keysOf("abc"), {left, right, right, right}, keysOf("d"), {enter}}));
    EXPECT_EQ(firstField(), "abcd") << "Right stops at the end of the line";
}

TEST_F(LineInput, KeysWhoseConditionFailsDoNothingAndDeleteAtTheEndBeeps)
{
    // On the empty line Backspace, Left and Up have nothing to act on, and after "ab" neither Down
    // nor Right can move. Only Delete at the end sounds, so the single recorded tone also shows
    // that the others were silent.
    typeLine(join({{backspace, left, up}, keysOf("ab"), {down, right, del}, keysOf("c"), {enter}}));
    EXPECT_EQ(firstField(), "abc");
    EXPECT_EQ(trimmedRowText(8), "abc");
    const std::vector<std::pair<int, int>> tones = fakeWindowState().tones;
    ASSERT_EQ(tones.size(), 1U);
    EXPECT_EQ(tones[0], std::make_pair(1000, 250));
}

TEST_F(LineInput, UnusedKeysAreDropped)
{
    // The close code is in the list, so closing the window does not finish the line. Code 0 polls
    // as an empty string, yet the editor must carry on to the c behind it.
    const Keys dropped = {closeKeyCode,
                          extendedKey(0x52),
                          extendedKey(0x49),
                          extendedKey(0x51),
                          extendedKey(0x3B),
                          extendedKey(0x73),
                          extendedKey(0x10),
                          1,
                          26,
                          0};
    typeLine(join({keysOf("ab"), dropped, keysOf("c"), {enter}}));
    EXPECT_EQ(firstField(), "abc");
    EXPECT_EQ(trimmedRowText(8), "abc");
    EXPECT_TRUE(fakeWindowState().tones.empty());
}

TEST_F(LineInput, EscapeBlanksTheLineAndReturnsToItsStart)
{
    // The line covers rows 8 and 9 and half of row 10, and the cursor is two characters before its
    // end. Escape must therefore blank the part behind the cursor too.
    typeLine(join({keysOf(std::string(250, 'e')), {left, left, escape}, keysOf("Z"), {enter}}));
    EXPECT_EQ(trimmedRowText(8), "Z");
    EXPECT_EQ(trimmedRowText(9), "");
    EXPECT_EQ(trimmedRowText(10), "");
    EXPECT_EQ(firstField(), "Z");
}

TEST_F(LineInput, UpAndDownMoveByOneRowOfTheLine)
{
    const std::string typed(150, '.');
    // After 150 characters the cursor is at offset 150, and Up takes it 100 back to offset 50,
    // which is column 51 of row 8.
    typeLine(join({keysOf(typed), {up}, keysOf("X"), {enter}}));
    std::string expected = typed;
    expected.insert(50, 1, 'X');
    EXPECT_EQ(firstField(), expected);
    EXPECT_EQ(rowText(8)[50], 'X');

    // Offset 99 has no row of the line above it, so Up does nothing and X is appended.
    typeLine(join({keysOf(std::string(99, '.')), {up}, keysOf("X"), {enter}}));
    EXPECT_EQ(firstField(), std::string(99, '.') + "X");

    // Down goes from offset 10 to 110, which still lies within the 120 characters.
    typeLine(join(
        {keysOf(std::string(120, '.')), {home}, repeat(right, 10), {down}, keysOf("X"), {enter}}));
    expected = std::string(120, '.');
    expected.insert(110, 1, 'X');
    EXPECT_EQ(firstField(), expected);

    // From offset 50 Down would land on 150, past the end at 120, so the cursor stays and X goes
    // in at 50.
    typeLine(join(
        {keysOf(std::string(120, '.')), {home}, repeat(right, 50), {down}, keysOf("X"), {enter}}));
    expected = std::string(120, '.');
    expected.insert(50, 1, 'X');
    EXPECT_EQ(firstField(), expected);
}

TEST_F(LineInput, TypingIntoTheBottomRightCellScrollsAtOnce)
{
    // Printed at row 8, this text counts the scrolls: after three of them it must stand in row 5.
    printText("top", false);
    moveCursor(37, 99);
    typeLine(join({keysOf("ab"), {enter}}), false, false);
    EXPECT_EQ(trimmedRowText(36), std::string(98, ' ') + "ab");
    EXPECT_EQ(trimmedRowText(37), "");
    expectCursor(37, 1);

    moveCursor(37, 99);
    typeLine(join({keysOf("abc"), {enter}}), false, false);
    // Only the last two cells are compared here and below, because the third line scrolls up a row
    // that still begins with the c typed before.
    EXPECT_EQ(rowText(36).substr(98), "ab");
    EXPECT_EQ(trimmedRowText(37), "c");

    moveCursor(37, 99);
    // The b scrolls the grid, so the line now starts in row 36. Backspace must follow it there,
    // and Z refills column 100 of row 36 without another scroll, as that is no longer the bottom
    // row.
    typeLine(join({keysOf("ab"), {backspace}, keysOf("Z"), {enter}}), false, false);
    EXPECT_EQ(rowText(36).substr(98), "aZ") << "Backspace went back to row 36, column 100";
    expectCursor(37, 1);
    EXPECT_EQ(firstField(), "aZ");
    EXPECT_EQ(trimmedRowText(5), "top") << "each bottom-right character scrolled once";
}

TEST_F(LineInput, InsertingMidLineThatScrollsKeepsTheCursorOnTheInsertionPoint)
{
    std::string typed;
    for (int i = 0; i < 99; ++i) {
        typed += static_cast<char>('a' + i % 26);
    }
    moveCursor(37, 1);
    // The first insertion ends exactly in the bottom-right cell; the second
    // pushes the tail past it, so the grid scrolls while the line is redrawn.
    typeLine(join({keysOf(typed), {left}, keysOf("X"), {left}, keysOf("Y"), keysOf("Z"), {enter}}),
             false, false);
    std::string expected = typed;
    // Each insert goes in at offset 98 and pushes the earlier ones right, so they are made in
    // reverse order to give "YZX" before the last typed letter.
    expected.insert(98, 1, 'X');
    expected.insert(98, 1, 'Z');
    expected.insert(98, 1, 'Y');
    EXPECT_EQ(firstField(), expected);
    EXPECT_EQ(rowText(36), expected.substr(0, 100));
    EXPECT_EQ(trimmedRowText(37), expected.substr(100));
    // Enter was pressed with the cursor at offset 100, behind Z, but the input finishes at the
    // line's end: 102 characters leave the cursor in column 3.
    expectCursor(37, static_cast<int>(expected.size()) - 100 + 1);
}

TEST_F(LineInput, InputStartsOnAFreshRowAfterADeferredScroll)
{
    moveCursor(37, 1);
    printText(std::string(100, '#'), false); // fills row 37: the scroll waits
    // The pending scroll has to happen before the first key is echoed; otherwise "next" would not
    // start at the left of an empty bottom row.
    typeLine(join({keysOf("next"), {enter}}), false, false);
    EXPECT_EQ(rowText(36), std::string(100, '#'));
    EXPECT_EQ(trimmedRowText(37), "next");
}

TEST_F(LineInput, ByteFFIsStoredLikeAnyOther)
{
    // 0xFF alone is a one-byte code, because its upper byte is 0; only codes with a second byte
    // there are extended keys. The echo shows it as a blank.
    typeLine({'a', 0xFF, 'b', enter});
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape.
    EXPECT_EQ(firstField(), "a\xFF"
                            "b");
    EXPECT_EQ(trimmedRowText(8), "a b");
}

TEST_F(LineInput, KeysFromWindowEventsEditTheLine)
{
    const auto key = [](Key k) {
        PlatformEvent event;
        event.type = PlatformEventType::KeyDown;
        event.key = k;
        return event;
    };
    const auto typed = [](char32_t c) {
        PlatformEvent event;
        event.type = PlatformEventType::TextInput;
        event.codePoint = c;
        return event;
    };
    // These seven events fit the queue, so no typing thread is needed. Left steps before the
    // second é, Backspace removes the t, and ã arrives as plain a, which leaves 0x82, a, 0x82.
    for (const PlatformEvent& event : {typed(U'é'), typed('t'), typed(U'é'), key(Key::Left),
                                       key(Key::Backspace), typed(U'ã'), key(Key::Enter)}) {
        pushFakeEvent(event);
    }
    inputLine("", false, true, false);
    EXPECT_EQ(firstField(), "\x82"
                            "a\x82");
}

TEST_F(LineInput, AFailedFileInputReadsOnInTheTypedLine)
{
    typeLine(join({keysOf("ab,cd"), {enter}}), true);
    EXPECT_EQ(firstField(), "ab");
    EXPECT_EQ(openFile("/nonexistent-velmarrow-dir/ToHide.txt", FileMode::Input, 1), 2);
    // Number 1 was not opened, so the call fails and must leave the typed line as the source: "cd"
    // is still the next field.
    EXPECT_EQ(beginFileInput(1), 1);
    EXPECT_EQ(firstField(), "cd");
    EXPECT_EQ(closeFile(1), 1);
    EXPECT_EQ(firstField(), "");
}

// The field syntax's cases (tests/field_cases.h) through both of readField's
// sources.
TEST(ReadField, TypedLines)
{
    for (const FieldCase& c : fieldCases()) {
        // Hands the line over directly, so these cases need neither a window nor a typing thread.
        storeTypedLine(c.input);
        for (size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(firstField(), c.fields[i]) << c.name << ", field " << i + 1;
        }
    }
}

class FileFixture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(folder.path.empty()); }
    // Closes files that a test leaves open, such as the append file on number 2, before the folder
    // member is destroyed, and frees their numbers for the next test.
    void TearDown() override { closeAllFiles(); }

    std::string writeFile(const std::string& name, const std::string& contents) const
    {
        const std::string path = folder / name;
        // Binary mode writes CR, LF and 0x1A unchanged on Windows too. The temporary stream is
        // closed at the end of the statement, so the contents are written out before the path is
        // returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    // The case's input as ToHide.txt gives its fields one readField after another.
    void checkFieldsFromFile(const FieldCase& c) const
    {
        const std::string path = writeFile("ToHide.txt", c.input);
        // A failed ASSERT leaves only this helper; the calling loop goes on with the next case.
        ASSERT_EQ(openFile(path, FileMode::Input, 1), 0) << c.name;
        ASSERT_EQ(beginFileInput(1), 0);
        for (size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(firstField(), c.fields[i]) << c.name << ", field " << i + 1;
        }
        // Each case reuses file number 1 and the same file name, so the file has to be closed
        // before the next one is written.
        EXPECT_EQ(closeFile(1), 0);
    }

    TempFolder folder{"velmarrow-input"};
};

using ReadFieldFromFile = FileFixture;

TEST_F(ReadFieldFromFile, SameSyntaxAsTypedLines)
{
    for (const FieldCase& c : fieldCases()) {
        checkFieldsFromFile(c);
    }
}

TEST_F(ReadFieldFromFile, TextRulesOfTheFile)
{
    // An empty last field checks a read past the end of the data. In "ab", 0x1A, "cd,ef" the
    // second read gives "", not "cd". The literals are split after \x1A because the letters that
    // follow are hexadecimal digits.
    const FieldCase cases[] = {
        {"CR LF ends the field", "abc\r\ndef", {"abc", "def"}},
        {"0x1A first gives nothing",
         "\x1A"
         "abc",
         {"", ""}},
        {"0x1A ends the data",
         "ab\x1A"
         "cd,ef",
         {"ab", ""}},
        {"empty file", "", {""}},
        {"a lone CR at the end", "text\r", {"text", ""}},
        {"CR before 0x1A",
         "a\r\x1A"
         "b",
         {"a", ""}},
    };
    for (const FieldCase& c : cases) {
        checkFieldsFromFile(c);
    }
}

TEST_F(ReadFieldFromFile, AClosedFileGivesNothingEvenWhenItsNumberIsReopened)
{
    ASSERT_EQ(openFile(writeFile("a.txt", "first,second"), FileMode::Input, 1), 0);
    ASSERT_EQ(beginFileInput(1), 0);
    EXPECT_EQ(firstField(), "first");
    EXPECT_EQ(closeFile(1), 0);
    EXPECT_EQ(firstField(), "");

    ASSERT_EQ(openFile(writeFile("b.txt", "other"), FileMode::Input, 1), 0);
    EXPECT_EQ(firstField(), "") << "the reader still names the closed file";
    // Opening a file under the old number does not connect the reader to it; only a new
    // beginFileInput does.
    ASSERT_EQ(beginFileInput(1), 0);
    EXPECT_EQ(firstField(), "other");
}

TEST_F(ReadFieldFromFile, BeginFileInputNeedsAnInputFileAndOtherwiseChangesNothing)
{
    storeTypedLine("one,two,three");
    EXPECT_EQ(firstField(), "one");
    // No file is open under these numbers. Each failed call must keep the typed line and its
    // position, which the later read of "two" proves.
    EXPECT_EQ(beginFileInput(0), 1);
    EXPECT_EQ(beginFileInput(255), 1);
    EXPECT_EQ(beginFileInput(7), 1);
    ASSERT_EQ(openFile(folder / "Messages.txt", FileMode::Append, 2), 0);
    EXPECT_EQ(beginFileInput(2), 1) << "an append file cannot be read";
    EXPECT_EQ(firstField(), "two");
}

TEST_F(ReadFieldFromFile, BeginFileInputDropsTheTypedLine)
{
    storeTypedLine("typed,rest");
    // The file is empty on purpose: if any text came back, it could only be the rest of the typed
    // line. A successful beginFileInput discards that line for good, so closing the file does not
    // bring it back.
    ASSERT_EQ(openFile(writeFile("ToHide.txt", ""), FileMode::Input, 1), 0);
    ASSERT_EQ(beginFileInput(1), 0);
    EXPECT_EQ(firstField(), "");
    EXPECT_EQ(closeFile(1), 0);
    EXPECT_EQ(firstField(), "") << "the typed line's rest is gone";
}

} // namespace
