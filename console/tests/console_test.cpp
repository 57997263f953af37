// The window and the text console on the fake backend: printing, the grid's
// operations, the title, the window thread's copying and its events.
#include "console/console.h"
#include "console/pixels.h"
#include "console/screen.h"
#include "console/screen_text.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int gridRows = 37;
constexpr int gridColumns = 100;
constexpr int surfaceWidth = 800;
constexpr int surfaceHeight = 600;
constexpr int gridHeight = 592; // pixel rows 592 to 599 belong to no cell

// Builds text from codes one by one, so that a 0 can stand inside it; a string literal passed as a
// C string would end there.
std::string bytes(std::initializer_list<int> codes)
{
    std::string text;
    for (int code : codes) {
        text += static_cast<char>(code);
    }
    return text;
}

// Both ends are included. The counter is an int, so a range ending at 255 still stops, where a
// uint8_t would wrap to 0 and loop on.
std::string codeRange(int first, int last)
{
    std::string text;
    for (int code = first; code <= last; ++code) {
        text += static_cast<char>(code);
    }
    return text;
}

// Passes raw bytes with their explicit length and without the forced flag, so the text's own line
// end bytes are all that ends a line.
void write(const std::string& text)
{
    writeConsole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

std::pair<int, int> cursor()
{
    const CursorPosition position = getCursor();
    return {position.row, position.column};
}

// Takes 0-based pixel coordinates, unlike the 1-based cells of the console. It locks the screen
// itself, so a caller must not already hold the lock.
uint32_t pixelAt(int x, int y)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return s.pixels[static_cast<size_t>(y) * surfaceWidth + static_cast<size_t>(x)];
}

// Copies the surface under the lock, so a test can compare it at leisure while the window thread
// goes on working.
std::vector<uint32_t> surfaceCopy()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return {s.pixels.begin(), s.pixels.end()};
}

// Reads the console's own record of the mode, which the tests compare with what the fake window
// reports.
bool fullScreenFlag()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return s.fullScreen;
}

// Draws into pixel rows 592 to 599 as the pixel operations would.
void paintBelowGrid(uint32_t colour)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    std::fill(s.pixels.begin() + gridHeight * surfaceWidth, s.pixels.end(), colour);
    // Flagging the rows is what makes the window thread copy them; a bare write to the pixels
    // would stay off the screen.
    markRowsChanged(s, gridHeight, surfaceHeight - 1);
}

bool belowGridIs(uint32_t colour)
{
    const std::vector<uint32_t> pixels = surfaceCopy();
    return std::all_of(pixels.begin() + gridHeight * surfaceWidth, pixels.end(),
                       [colour](uint32_t p) { return p == colour; });
}

void drainKeys()
{
    while (!pollKey().empty()) {
    }
}

// Gives each test a fresh 800 x 600 window with the 100 x 37 grid. The grid must be set after
// opening, because a new window starts with 75 rows, whose cells screen_text cannot read.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        resetFakePlatform();
        ASSERT_EQ(openWindow(surfaceWidth, surfaceHeight, 24), 0);
        setTextSize(gridColumns, gridRows);
    }
    void TearDown() override { closeWindow(); }
};

// ---------------------------------------------------------------- printing

// "row N" at column 91 of every row, so that scrolling shows as moved labels.
std::string rowLabel(int row)
{
    // The 90 blanks put the label at column 91, and the resize pads the row to the 100 characters
    // that screenText returns.
    std::string text = std::string(90, ' ') + "row " + std::to_string(row);
    text.resize(gridColumns, ' ');
    return text;
}

// The longest label, "row 37", ends at column 96, so no label fills its row and leaves a deferred
// scroll behind for the case under test.
void labelRows()
{
    for (int row = 1; row <= gridRows; ++row) {
        moveCursor(row, 91);
        printText("row " + std::to_string(row), false);
    }
}

// Text expected at a 1-based position, laid over the blank or labelled rows by expectedScreen. It
// must fit in its row, or the row would grow past 100 characters.
struct Overlay {
    int row;
    int column;
    std::string text;
};

// One printing scenario and the whole screen it must leave. The labels give the expected
// background, moved up by scrolledBy, and the overlays are what the steps printed, at their final
// places. The last two fields default to no tone and an untouched strip below the grid, so that a
// case names them only when it differs.
struct PrintCase {
    const char* name;
    bool labelled; // rows labelled by labelRows before the steps
    std::function<void()> steps;
    int scrolledBy; // how far the labels moved up; 37 or more: all gone
    std::vector<Overlay> overlays;
    std::pair<int, int> cursor;
    // Tones added by the steps themselves, not the fake's running total.
    size_t tones = 0;
    bool clears = false; // pixel rows 592 to 599 are cleared too
};

// Exactly one row wide, so it reaches column 100 with no character left over to force the wrap.
const std::string fullRow(gridColumns, 'z');
const std::string digits = "0123456789";

std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// The glyphs 28 to 31 are those of 27 and read back as 27.
std::string asRead(std::string text)
{
    for (char& c : text) {
        const auto code = static_cast<uint8_t>(c);
        if (code >= 28 && code <= 31) {
            c = 27;
        }
    }
    return text;
}

// Leaves the cursor parked at (37, 100) with a scroll still owed. The cases that follow it differ
// in what performs or cancels that scroll.
void fillRow37()
{
    moveCursor(37, 1);
    printText(fullRow, false);
}

// The table is built on the first call, inside a running test, so the namespace-scope strings it
// uses are already initialised. The steps run later, one case at a time, and capture nothing.
const std::vector<PrintCase>& printCases()
{
    static const std::vector<PrintCase> cases = {
        {"text wraps at column 100",
         false,
         [] {
             // The hundred letters fill row 5 up to column 100, and the "b" goes to column 1 of
             // row 6, leaving the cursor at column 2.
             moveCursor(5, 1);
             printText(std::string(100, 'a') + "b", false);
         },
         0,
         {{5, 1, std::string(100, 'a')}, {6, 1, "b"}},
         {6, 2}},
        {"a full line with a line end leaves an empty row",
         false,
         [] {
             // Filling row 2 already takes the cursor to row 3. The line end then moves it on to
             // row 4, which leaves row 3 empty.
             moveCursor(2, 1);
             printText(std::string(100, 'x'), true);
             printText("y", false);
         },
         0,
         {{2, 1, std::string(100, 'x')}, {4, 1, "y"}},
         {4, 2}},
        {"600 characters from row 3 fill rows 3 to 8",
         false,
         [] {
             // 60 times 10 digits make 600 characters, or six rows. The last one wraps the cursor
             // to row 9, and the line end takes it to row 10.
             moveCursor(3, 1);
             printText(repeated(digits, 60), true);
         },
         0,
         {{3, 1, repeated(digits, 10)},
          {4, 1, repeated(digits, 10)},
          {5, 1, repeated(digits, 10)},
          {6, 1, repeated(digits, 10)},
          {7, 1, repeated(digits, 10)},
          {8, 1, repeated(digits, 10)}},
         {10, 1}},
        {"a line end on row 37 scrolls at once",
         true,
         [] {
             // Here the row is not full, so nothing is deferred: the line end itself moves the
             // grid up by one, and the text lands on row 36 beside the label "row 37".
             moveCursor(37, 1);
             printText("the last row", true);
         },
         1,
         {{36, 1, "the last row"}},
         {37, 1}},
        {"text filling row 37 defers the scroll",
         true,
         fillRow37,
         0,
         {{37, 1, fullRow}},
         {37, 100}},
        {"the next write scrolls first",
         true,
         [] {
             // The deferred scroll runs before the "n" is drawn, so the full row moves to 36 and
             // the "n" starts the fresh row 37.
             fillRow37();
             printText("n", false);
         },
         1,
         {{36, 1, fullRow}, {37, 1, "n"}},
         {37, 2}},
        {"a line end after a deferred scroll scrolls twice in all",
         true,
         [] {
             // The empty text still carries a line end: first the owed scroll lifts the full row
             // to 36, then the line end's own scroll lifts it to 35.
             fillRow37();
             printText("", true);
         },
         2,
         {{35, 1, fullRow}},
         {37, 1}},
        {"a full row and its line end in one write scroll twice",
         true,
         [] {
             // The same two scrolls as with separate calls, so it makes no difference whether the
             // line end arrives in the same write as the text that filled the row.
             moveCursor(37, 1);
             write(fullRow + "\r\n");
         },
         2,
         {{35, 1, fullRow}},
         {37, 1}},
        {"moveCursor cancels the deferred scroll",
         true,
         [] {
             // The move succeeds, so the owed scroll is dropped: the full row stays on row 37 and
             // the labels do not move.
             fillRow37();
             moveCursor(10, 1);
             printText("m", false);
         },
         0,
         {{37, 1, fullRow}, {10, 1, "m"}},
         {10, 2}},
        {"moveCursor (0, 5) cancels it on the parked row",
         true,
         [] {
             // A row of 0 keeps the current row, here 37. Even a move that stays on the parked row
             // drops the owed scroll, so the "k" overwrites column 5 in place.
             fillRow37();
             moveCursor(0, 5);
             printText("k", false);
         },
         0,
         {{37, 1, fullRow}, {37, 5, "k"}},
         {37, 6}},
        {"clearScreen cancels the deferred scroll",
         true,
         [] {
             // The clear homes the cursor, so the "c" lands at (1, 1). Were the scroll still owed,
             // it would be pushed off the top. A scrolledBy of 37 stands for "no label left", and
             // the strip below the grid is cleared as well.
             fillRow37();
             clearScreen();
             printText("c", false);
         },
         gridRows,
         {{1, 1, "c"}},
         {1, 2},
         0,
         true},
        {"a forced write of nothing performs the deferred scroll",
         true,
         [] {
             // Zero bytes are enough to settle the owed scroll when the write is forced; the
             // cursor then leaves column 100 for column 1.
             fillRow37();
             writeConsole(nullptr, 0, true);
         },
         1,
         {{36, 1, fullRow}},
         {37, 1}},
        {"a forced write of nothing otherwise changes nothing",
         true,
         [] {
             // With no scroll owed, the same forced call leaves the cursor in the middle of its
             // row and the labels in place.
             moveCursor(4, 7);
             writeConsole(nullptr, 0, true);
         },
         0,
         {},
         {4, 7}},
        {"an empty text with a line end moves to the next row",
         false,
         [] {
             moveCursor(4, 7);
             printText("", true);
         },
         0,
         {},
         {5, 1}},
        {"40 line ends on row 37 blank the whole grid",
         true,
         [] {
             // Each line end on the last row scrolls once, so 40 of them are more than the 37
             // needed to push out the last label.
             moveCursor(37, 1);
             write(std::string(40, '\n'));
         },
         gridRows,
         {},
         {37, 1}},
        {"byte 7 sounds the tone and draws nothing",
         false,
         [] {
             // Codes 65 and 66 are "A" and "B". They end up side by side, which shows that the 7
             // between them takes no cell.
             moveCursor(4, 1);
             printText(bytes({65, 7, 66}), false);
         },
         0,
         {{4, 1, "AB"}},
         {4, 3},
         1},
        {"byte 8 never goes back to the previous row",
         false,
         [] {
             // The "b" fills column 100 and the cursor wraps to (5, 1). Byte 8 has nowhere to go
             // in that row and stays, so the "c" is drawn at (5, 1) and the "b" survives.
             moveCursor(4, 99);
             printText("ab\bc", false);
         },
         0,
         {{4, 99, "ab"}, {5, 1, "c"}},
         {5, 2}},
        {"byte 8 goes back one and the next character overwrites",
         false,
         [] {
             // After "AB" the cursor is at column 3; byte 8 takes it to column 2, where the "C"
             // replaces the "B".
             moveCursor(4, 1);
             printText("AB\bC", false);
         },
         0,
         {{4, 1, "AC"}},
         {4, 3}},
        {"byte 9 at column 1 paints columns 1 to 8",
         false,
         [] {
             // Ten marks are laid first, so that the painted blanks show: the tab wipes columns 1
             // to 8 and leaves the marks at 9 and 10.
             moveCursor(4, 1);
             printText("##########", false);
             moveCursor(4, 1);
             printText("\t", false);
         },
         0,
         {{4, 9, "##"}},
         {4, 9}},
        {"byte 9 at column 3 runs to column 9",
         false,
         [] {
             // Tab stops are columns 1, 9, 17 and so on, so from column 3 the tab takes six
             // columns and the "X" lands on column 9.
             moveCursor(4, 3);
             printText("\tX", false);
         },
         0,
         {{4, 9, "X"}},
         {4, 10}},
        {"byte 9 at column 100 wraps to column 5",
         false,
         [] {
             // The 105 marks fill row 4 and columns 1 to 5 of row 5. The stop after 97 would be
             // column 105, so the tab paints five blanks: column 100, then columns 1 to 4 of the
             // next row. The mark at (5, 5) remains under the cursor.
             moveCursor(4, 1);
             printText(std::string(105, '#'), false);
             moveCursor(4, 100);
             printText("\t", false);
         },
         0,
         {{4, 1, std::string(99, '#')}, {5, 5, "#"}},
         {5, 5}},
        {"byte 10 goes to column 1 of the next row",
         false,
         [] {
             moveCursor(4, 7);
             printText("ab\ncd", false);
         },
         0,
         {{4, 7, "ab"}, {5, 1, "cd"}},
         {5, 3}},
        {"byte 13 goes to column 1 of the same row",
         false,
         [] {
             // The return to column 1 erases nothing: only the "a" under the "X" is replaced.
             moveCursor(4, 1);
             printText("abcd\rX", false);
         },
         0,
         {{4, 1, "Xbcd"}},
         {4, 2}},
        {"bytes 0, 11, 12 and 255 print blank cells",
         false,
         [] {
             // Four blanks over five marks leave just the fifth, which shows that these bytes draw
             // a cell rather than merely move the cursor.
             moveCursor(4, 1);
             printText("#####", false);
             moveCursor(4, 1);
             printText(bytes({0, 11, 12, 255}), false);
         },
         0,
         {{4, 5, "#"}},
         {4, 5}},
        {"bytes 1 to 6, 14 to 31 and 127 to 254 print their glyphs",
         false,
         [] {
             // Codes 7 to 13 are left out because some of them are control bytes. Codes 127 to 226
             // are exactly 100 characters and fill row 5, and the remaining 28 leave the cursor at
             // column 29.
             moveCursor(4, 1);
             printText(codeRange(1, 6) + codeRange(14, 31), false);
             moveCursor(5, 1);
             printText(codeRange(127, 226), false);
             moveCursor(6, 1);
             printText(codeRange(227, 254), false);
         },
         0,
         {{4, 1, asRead(codeRange(1, 6) + codeRange(14, 31))},
          {5, 1, codeRange(127, 226)},
          {6, 1, codeRange(227, 254)}},
         {6, 29}},
    };
    return cases;
}

// Builds the full 37 rows a case must leave: blanks, then the labels that remain, then the
// overlays on top. With scrolledBy 1, row 1 expects "row 2" and row 37 stays blank; with 37 the
// label loop does not run at all.
std::vector<std::string> expectedScreen(const PrintCase& c)
{
    std::vector<std::string> rows(gridRows, std::string(gridColumns, ' '));
    if (c.labelled) {
        for (int row = 1; row + c.scrolledBy <= gridRows; ++row) {
            rows[static_cast<size_t>(row - 1)] = rowLabel(row + c.scrolledBy);
        }
    }
    for (const Overlay& o : c.overlays) {
        // Equal lengths are swapped, so the row keeps its 100 characters and a short overlay
        // leaves the label at column 91 visible.
        rows[static_cast<size_t>(o.row - 1)].replace(static_cast<size_t>(o.column - 1),
                                                     o.text.size(), o.text);
    }
    return rows;
}

TEST_F(ConsoleTest, PrintingCases)
{
    constexpr uint32_t belowGridColour = 0x00C0FFEE;
    for (const PrintCase& c : printCases()) {
        SCOPED_TRACE(c.name);
        // The clear homes the cursor and drops any scroll still owed by the previous case, so the
        // cases do not depend on their order. It has to come before the strip is painted, since it
        // would wipe the strip.
        clearScreen();
        paintBelowGrid(belowGridColour);
        if (c.labelled) {
            labelRows();
        }
        // The fake keeps the tones of all earlier cases, so only the ones added after this count
        // are checked.
        const size_t tonesBefore = fakeWindowState().tones.size();
        c.steps();
        EXPECT_EQ(screenText(), expectedScreen(c));
        EXPECT_EQ(cursor(), c.cursor);
        // Scrolling moves the grid's 592 pixel rows only, so the strip keeps its colour unless the
        // case cleared the whole surface to black.
        EXPECT_TRUE(belowGridIs(c.clears ? 0 : belowGridColour));
        const std::vector<std::pair<int, int>> tones = fakeWindowState().tones;
        ASSERT_EQ(tones.size(), tonesBefore + c.tones);
        // The ASSERT above returns on a wrong count, so this loop sees just the tones the case
        // expects.
        for (size_t i = tonesBefore; i < tones.size(); ++i) {
            EXPECT_EQ(tones[i], std::make_pair(1000, 250));
        }
    }
}

TEST_F(ConsoleTest, BlanksAndScrolledRowsTakeTheBackgroundColour)
{
    const uint32_t blue = 0x00000080;
    setColour(0x00FFFF00, blue);
    // From column 98 the next tab stop is 105, which is column 5 of the following row, hence the
    // seven blanks that cross the scroll.
    moveCursor(37, 98);
    // Seven blanks: columns 98 to 100, then a scroll and columns 1 to 4; the
    // line end scrolls once more.
    printText("\t", true);
    // Checks all 128 pixels of a 1-based cell, so that a blank painted only in part would fail.
    const auto cellIs = [](int row, int column, uint32_t colour) {
        for (int j = 0; j < 16; ++j) {
            for (int i = 0; i < 8; ++i) {
                if (pixelAt((column - 1) * 8 + i, (row - 1) * 16 + j) != colour) {
                    return false;
                }
            }
        }
        return true;
    };
    // These blanks were drawn on row 37 and then lifted twice, once by the wrap and once by the
    // line end.
    EXPECT_TRUE(cellIs(35, 98, blue));
    EXPECT_TRUE(cellIs(35, 100, blue));
    EXPECT_TRUE(cellIs(35, 97, 0)) << "cells drawn before keep their black";
    for (int column = 1; column <= gridColumns; ++column) {
        // Rows 36 and 37 were each opened by a scroll, and they are blue over their full width,
        // far beyond the four blanks painted there.
        EXPECT_TRUE(cellIs(36, column, blue)) << "row 36, column " << column;
        EXPECT_TRUE(cellIs(37, column, blue)) << "row 37, column " << column;
    }
    EXPECT_TRUE(belowGridIs(0)) << "pixel rows below the grid stay";
}

// -------------------------------------------------------------- the grid

TEST_F(ConsoleTest, TextSizeAcceptsOnly8By16Cells)
{
    struct SizeCase {
        int columns;
        int rows;
        bool applies;
    };
    // The accepted grids are those where 800 / columns rounds down to 8 and 600 / rows rounds down
    // to 16: 600 / 36 gives 16, but 600 / 38 gives 15, and 800 / 99 gives 8, but 800 / 101 gives
    // 7.
    const SizeCase cases[] = {
        {100, 37, true}, {100, 36, true}, {100, 38, false}, {101, 37, false}, {99, 37, true}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows);
        // Puts back a known grid, because an accepted case before this one may have left 36 rows
        // or 99 columns.
        setTextSize(100, 37);
        moveCursor(5, 5);
        printText("keep", false);
        paintBelowGrid(0x00ABCDEF);
        setTextSize(c.columns, c.rows);
        const int rows = c.applies ? c.rows : 37;
        EXPECT_EQ(screen().text.rows, rows);
        EXPECT_EQ(screen().text.columns, c.applies ? c.columns : 100);
        if (c.applies) {
            EXPECT_EQ(cursor(), std::make_pair(1, 1));
            const std::vector<uint32_t> pixels = surfaceCopy();
            EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) {
                return p == 0;
            })) << "the whole surface is cleared, below the grid too";
        } else {
            // A refused size must leave everything as it was: "keep" still starts at column 5, the
            // cursor stands behind it at column 9, and the strip is not cleared.
            EXPECT_EQ(trimmedRowText(5), "    keep");
            EXPECT_EQ(cursor(), std::make_pair(5, 9));
            EXPECT_TRUE(belowGridIs(0x00ABCDEF));
        }
        // The limit of moveCursor shows which grid is really in force: its last row is accepted
        // and the one after it refused.
        EXPECT_EQ(moveCursor(rows, 1), 0);
        EXPECT_EQ(moveCursor(rows + 1, 1), 1);
    }
}

TEST_F(ConsoleTest, SettingTheTextSizeClearsAndHomesTheCursor)
{
    printText("text", true);
    moveCursor(20, 30);
    // The size is the one already set, so this shows that repeating it still clears the text and
    // homes the cursor.
    setTextSize(100, 37);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_EQ(trimmedRowText(1), "");
    EXPECT_EQ(screen().text.cellHeight, 16);
}

// A clear leaves alone the rows that a clear in the same colour filled and
// nothing drew on since; whatever drew on a row makes the next clear fill it.
TEST_F(ConsoleTest, AClearRestoresEveryPixelWhateverDrewOnIt)
{
    // Each draw reaches the surface by a different operation, and each must make the clear fill
    // the rows it touched.
    struct DrawCase {
        const char* name;
        std::function<void()> draw;
    };
    const DrawCase cases[] = {
        {"text", [] { printText("text on row 1", false); }},
        {"a scroll",
         [] {
             // The text is drawn on row 2 and reaches row 1 by the scroll alone, so the scroll has
             // to count as drawing on row 1.
             moveCursor(2, 1);
             printText("scrolled up to row 1", false);
             moveCursor(37, 1);
             printText("", true);
         }},
        {"a pixel", [] { setPixel(5, 595, 0x00FFFFFF); }},
        {"a box", [] { fillBox(10, 300, 20, 310, 0x00123456); }},
        {"a line", [] { drawLine(0, 0, 799, 599, 0x00FFFFFF); }},
        {"an image",
         [] {
             // The image need live only until placeImage returns, since the surface then holds its
             // pixels.
             const std::unique_ptr<ImageBuffer> image = createImage(4, 4, 0x00FFFEFF);
             placeImage(100, 400, *image);
         }},
        {"a clear in another colour",
         [] {
             // Leaves the surface blue but the background black again, so the next clear finds
             // rows filled in a colour that is no longer the current one.
             setColour(-1, 0x00000080);
             clearScreen();
             setColour(-1, 0);
         }},
    };
    const auto allPixelsAre = [](uint32_t colour) {
        const std::vector<uint32_t> pixels = surfaceCopy();
        return std::all_of(pixels.begin(), pixels.end(),
                           [colour](uint32_t p) { return p == colour; });
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearScreen();
        c.draw();
        // Makes sure the draw left a mark; without one, the check after the second clear would
        // pass even if that clear did nothing.
        ASSERT_FALSE(allPixelsAre(0));
        clearScreen();
        EXPECT_TRUE(allPixelsAre(0));
        waitForFakeWindowPasses();
        // The refilled rows must also be flagged, or the window would go on showing the old
        // drawing although the surface is black.
        EXPECT_TRUE(fakeWindowState().shown == surfaceCopy());
    }
}

TEST_F(ConsoleTest, TheGridIs100By75UntilTheTextSizeIsSet)
{
    // The fixture has already set 37 rows, so the window is closed and opened again to see the
    // grid it starts with. A second open without the close would be refused.
    closeWindow();
    ASSERT_EQ(openWindow(surfaceWidth, surfaceHeight, 24), 0);
    EXPECT_EQ(screen().text.columns, 100);
    EXPECT_EQ(screen().text.rows, 75);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_EQ(moveCursor(75, 100), 0);
    EXPECT_EQ(moveCursor(76, 1), 1);
}

TEST_F(ConsoleTest, MoveCursorRefusesPositionsOutsideTheGrid)
{
    struct MoveCase {
        int row;
        int column;
        int result;
        std::pair<int, int> cursor;
    };
    // Zero keeps that coordinate, so (0, 5) from (5, 7) gives (5, 5) and (9, 0) gives (9, 7). A
    // negative or too large value refuses the whole move: (1, 101) does not even change the row.
    const MoveCase cases[] = {
        {38, 1, 1, {5, 7}}, {1, 101, 1, {5, 7}},     {-1, 1, 1, {5, 7}},
        {1, -1, 1, {5, 7}}, {0, 5, 0, {5, 5}},       {9, 0, 0, {9, 7}},
        {0, 0, 0, {5, 7}},  {37, 100, 0, {37, 100}}, {1, 1, 0, {1, 1}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "moveCursor(" << c.row << ", " << c.column << ")");
        // Each case starts from the same place, which is neither a corner nor equal in row and
        // column, so a kept or swapped coordinate shows.
        moveCursor(5, 7);
        EXPECT_EQ(moveCursor(c.row, c.column), c.result);
        EXPECT_EQ(cursor(), c.cursor);
    }
}

TEST_F(ConsoleTest, ARefusedMoveKeepsTheDeferredScroll)
{
    moveCursor(37, 1);
    printText(fullRow, false);
    // Row 38 is outside the grid, so the call must fail without touching the cursor or the scroll
    // that the full row still owes.
    EXPECT_EQ(moveCursor(38, 1), 1);
    EXPECT_EQ(cursor(), std::make_pair(37, 100));
    // This write pays the owed scroll: the full row rises to 36 and the "n" opens row 37. Had the
    // refused move dropped the scroll, the "n" would overwrite the full row.
    printText("n", false);
    EXPECT_EQ(rowText(36), fullRow);
    EXPECT_EQ(trimmedRowText(37), "n");
}

TEST_F(ConsoleTest, ColoursApplyToLaterTextAsStored)
{
    struct ColourCase {
        int32_t foreground;
        int32_t background;
        uint32_t shownForeground;
        uint32_t shownBackground;
    };
    // A negative value leaves the colour as it was. 0x80FF0000 and 0xFF00FF00 are negative as
    // int32_t, so that case still shows the first colours, while 0x7F00FF00 is positive and is
    // stored with its top byte intact.
    const ColourCase cases[] = {
        {0xFFFFFF, keepColour, 0x00FFFFFF, 0},
        {keepColour, keepColour, 0xFFFFFFFF, 0},
        {static_cast<int32_t>(0x80FF0000), static_cast<int32_t>(0xFF00FF00), 0xFFFFFFFF, 0},
        {0x7F00FF00, 0x00123456, 0x7F00FF00, 0x00123456},
        {0, 1, 0, 1},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.foreground << ", " << c.background);
        // Opening again brings back the first colours, white with all bits set on black, which the
        // cases with ignored values expect to see.
        closeWindow();
        ASSERT_EQ(openWindow(surfaceWidth, surfaceHeight, 24), 0);
        setTextSize(gridColumns, gridRows);
        printText("\xDB", true); // a full block in the first colours
        setColour(c.foreground, c.background);
        printText("\xDB ", false);
        EXPECT_EQ(pixelAt(0, 0), 0xFFFFFFFFU) << "earlier text keeps its colours";
        // Pixel (7, 31) is the bottom right corner of the block in row 2, and (8, 16) is the top
        // left corner of the blank after it.
        EXPECT_EQ(pixelAt(7, 16 + 15), c.shownForeground);
        EXPECT_EQ(pixelAt(8, 16), c.shownBackground);
        clearScreen();
        // The last pixel lies below the grid, so this shows the clear filling the whole surface in
        // the new background.
        EXPECT_EQ(pixelAt(799, 599), c.shownBackground);
    }
}

// ---------------------------------------------------------------- the title

TEST_F(ConsoleTest, TitleIsCutAt127BytesAndReachesTheWindow)
{
    std::string longTitle;
    for (int i = 0; i < 200; ++i) {
        longTitle += static_cast<char>('a' + i % 26);
    }
    // The title is set while no window exists, so it has to be kept until the next open.
    closeWindow();
    setWindowTitle(longTitle);
    ASSERT_EQ(openWindow(surfaceWidth, surfaceHeight, 24), 0);
    EXPECT_EQ(fakeWindowState().titleUtf8, longTitle.substr(0, 127))
        << "taken when the window opens";

    // Byte 0x97 is a single byte in the program's text and arrives as the three UTF-8 bytes E2 80
    // 94.
    setWindowTitle("Velmarrow \x97 hidden messages");
    waitForFakeWindowPasses();
    EXPECT_EQ(fakeWindowState().titleUtf8, "Velmarrow \xE2\x80\x94 hidden messages")
        << "changed while open";

    // The cut is in bytes, before the conversion.
    setWindowTitle(std::string(126, 't') + "\x97" + "cut");
    waitForFakeWindowPasses();
    EXPECT_EQ(fakeWindowState().titleUtf8, std::string(126, 't') + "\xE2\x80\x94");
}

// ------------------------------------------------ the window thread's copy

constexpr uint32_t staleColour = 0x00ABCDEF;

// Lets the window thread catch up, then changes every surface pixel without
// flagging its row: afterwards exactly the rows that something flags reach
// the screen.
void makeSurfaceStale()
{
    // The wait comes before the lock, because the window thread needs the lock to copy the rows
    // still flagged.
    waitForFakeWindowPasses();
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    std::fill(s.pixels.begin(), s.pixels.end(), staleColour);
    // The pixels were written directly, so the record of filled rows no longer holds; if it were
    // kept, a later clear could skip rows that now have the stale colour.
    forgetFilledRows(s);
}

// The spans of pixel rows whose shown copy equals the surface.
std::vector<std::pair<int, int>> rowsOnScreen()
{
    // Waits for the window thread first, so that what an operation flagged has already been
    // copied.
    waitForFakeWindowPasses();
    const std::vector<uint32_t> shown = fakeWindowState().shown;
    const std::vector<uint32_t> pixels = surfaceCopy();
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < surfaceHeight; ++y) {
        const auto begin = static_cast<ptrdiff_t>(y) * surfaceWidth;
        const bool same = std::equal(shown.begin() + begin, shown.begin() + begin + surfaceWidth,
                                     pixels.begin() + begin);
        if (!same) {
            continue;
        }
        // A matching row right below the last span extends it, so rows 32 to 47 come back as the
        // single pair (32, 47).
        if (!spans.empty() && spans.back().second == y - 1) {
            spans.back().second = y;
        } else {
            spans.emplace_back(y, y);
        }
    }
    return spans;
}

// The window thread resets a row's flag when it copies the row, so a flag left over would mean an
// unfinished copy.
bool allFlagsClear()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return std::all_of(s.changedRows.begin(), s.changedRows.end(),
                       [](uint8_t f) { return f == 0; });
}

using Spans = std::vector<std::pair<int, int>>;

// Each operation runs on a surface that differs everywhere from the shown copy. A row that matches
// afterwards was therefore copied, and was flagged by the operation. Text row 3 covers pixel rows
// 32 to 47, that is (3 - 1) * 16 and the 15 below it.
TEST_F(ConsoleTest, AWriteFlagsOnlyTheRowsItDrewOrScrolled)
{
    struct FlagCase {
        const char* name;
        std::function<void()> before;
        std::function<void()> operation;
        Spans copied;
    };
    const auto none = [] {};
    const FlagCase cases[] = {
        {"one character on row 3",
         [] { moveCursor(3, 5); },
         [] { printText("A", false); },
         {{32, 47}}},
        {"text wrapping from row 3 to row 4",
         [] { moveCursor(3, 99); },
         [] { printText("abc", false); },
         {{32, 63}}},
        {"a line end that does not scroll",
         [] { moveCursor(5, 9); },
         [] { printText("", true); },
         {}},
        {"a tone alone", none, [] { printText("\x07", false); }, {}},
        {"a line end on row 37 scrolls the grid",
         [] { moveCursor(37, 1); },
         [] { printText("", true); },
         {{0, gridHeight - 1}}},
        {"a deferred scroll and a character",
         [] {
             // Filling the row is part of the preparation, so its own flags are used up before the
             // "n" is measured.
             moveCursor(37, 1);
             printText(fullRow, false);
         },
         [] { printText("n", false); },
         {{0, gridHeight - 1}}},
        {"a forced write of nothing",
         [] { moveCursor(9, 9); },
         [] { writeConsole(nullptr, 0, true); },
         {}},
        {"moving the cursor and setting colours",
         none,
         [] {
             moveCursor(2, 2);
             setColour(0x00FF0000, -1);
         },
         {}},
        {"clearing the screen", none, [] { clearScreen(); }, {{0, surfaceHeight - 1}}},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearScreen();
        // The preparation has to come before makeSurfaceStale, so that the rows it draws on do not
        // count as flagged by the operation.
        c.before();
        makeSurfaceStale();
        // Confirms the starting point: not one pixel row matches, so the spans found later are due
        // to the operation.
        ASSERT_EQ(rowsOnScreen(), Spans{});
        // Background 1, so that nothing this operation draws equals the black
        // that the screen still shows.
        setColour(-1, 1);
        c.operation();
        EXPECT_EQ(rowsOnScreen(), c.copied);
        EXPECT_TRUE(allFlagsClear());
        // The next case begins with a clear, and that must be in black for the shown copy to
        // differ from background 1.
        setColour(0xFFFFFF, 0);
    }
}

TEST_F(ConsoleTest, WindowThreadCopiesExactlyTheSurface)
{
    setColour(0x7F123456, 0x00654321); // the top byte reaches the copy too
    // The range includes the control bytes, so tabs, line ends and a tone are mixed in with the
    // drawn glyphs.
    printText(codeRange(1, 255), true);
    paintBelowGrid(0x00FFEEDD);
    waitForFakeWindowPasses();
    EXPECT_TRUE(fakeWindowState().shown == surfaceCopy());
    EXPECT_TRUE(allFlagsClear());

    // Once the copy is complete, another pass must find no flag and therefore present nothing.
    const int presented = fakeWindowState().presentCalls;
    waitForFakeWindowPasses();
    EXPECT_EQ(fakeWindowState().presentCalls, presented) << "nothing changed, nothing copied";
}

TEST_F(ConsoleTest, AnyNonZeroFlagMarksARowChanged)
{
    makeSurfaceStale();
    {
        Screen& s = screen();
        std::lock_guard lock(s.lock);
        // The flag is set by hand with just its top bit, so a test for the value 1 would miss it.
        // No pixel is changed, yet this one row must be copied whole.
        s.changedRows[300] = 0x80;
    }
    EXPECT_EQ(rowsOnScreen(), (Spans{{300, 300}}));
    EXPECT_TRUE(allFlagsClear());
}

// ------------------------------------------------------------------ events

PlatformEvent eventOf(PlatformEventType type, bool active = false)
{
    PlatformEvent event;
    event.type = type;
    // Used by the activation events; the other types pass the default.
    event.active = active;
    return event;
}

TEST_F(ConsoleTest, RepaintAndActivationShowTheWholeSurfaceAgain)
{
    const PlatformEvent events[] = {
        eventOf(PlatformEventType::Repaint),
        eventOf(PlatformEventType::ActivationChanged, false),
        eventOf(PlatformEventType::ActivationChanged, true),
    };
    for (const PlatformEvent& event : events) {
        SCOPED_TRACE(static_cast<int>(event.type));
        // No row is flagged here, so the match at the end can come only from the event asking for
        // the whole surface.
        makeSurfaceStale();
        pushFakeEvent(event);
        waitForFakeWindowPasses();
        EXPECT_TRUE(fakeWindowState().shown == surfaceCopy());
    }
}

TEST_F(ConsoleTest, FullScreenTogglesAndMaximizes)
{
    struct SwitchCase {
        PlatformEventType type;
        bool switchFails;
        bool fullScreen;
    };
    // The steps form one sequence that starts in a window, and each builds on the mode left by the
    // one before. A toggle reverses the mode, a maximize goes to full screen or stays there, and a
    // failed switch keeps the mode it found.
    const SwitchCase cases[] = {
        {PlatformEventType::FullScreenToggle, false, true},
        {PlatformEventType::FullScreenToggle, false, false},
        {PlatformEventType::Maximize, false, true},
        {PlatformEventType::Maximize, false, true},
        {PlatformEventType::FullScreenToggle, true, true},
        {PlatformEventType::FullScreenToggle, false, false},
        {PlatformEventType::Maximize, true, false},
    };
    int step = 0;
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << ++step);
        setFakeFullScreenFailure(c.switchFails);
        makeSurfaceStale();
        pushFakeEvent(eventOf(c.type));
        // This holds for the failed switches too, and for the maximize that was already full
        // screen.
        EXPECT_EQ(rowsOnScreen(), (Spans{{0, surfaceHeight - 1}}))
            << "every switch shows the whole surface";
        EXPECT_EQ(fakeWindowState().fullScreen, c.fullScreen);
        // The console's flag has to agree with the real mode, above all after a failure, since the
        // next toggle must go the right way.
        EXPECT_EQ(fullScreenFlag(), c.fullScreen);
    }
}

TEST_F(ConsoleTest, CloseRequestQueuesAKeyAndKeepsTheWindowOpen)
{
    // Empties the queue first, so that the two polls below see only what the close request adds.
    drainKeys();
    pushFakeEvent(eventOf(PlatformEventType::CloseRequest));
    waitForFakeWindowPasses();
    EXPECT_TRUE(fakeWindowState().open);
    // The request arrives as one key of two bytes, and the empty second poll shows that it was
    // queued once.
    EXPECT_EQ(pollKey(), "\xFF\x6B");
    EXPECT_EQ(pollKey(), "");
    printText("still drawing", false);
    EXPECT_EQ(trimmedRowText(1), "still drawing");
}

TEST_F(ConsoleTest, WaitingForTheWindowSystemNeverHoldsUpTheProgram)
{
    // While the window thread is kept inside the window system (Windows runs
    // a modal loop there while the window is dragged), the program's thread
    // still draws and polls: the screen lock is not held there.
    holdFakeEventPoll();
    // The drawing runs on another thread, so a lock held during the poll shows as a timeout here
    // rather than a test that hangs.
    auto drawing = std::async(std::launch::async, [] {
        clearScreen();
        printText("drawn meanwhile", true);
        return pollKey();
    });
    const bool finished = drawing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The release must come before the ASSERT. A failing ASSERT returns from the test, and the
    // destructor of a future from std::async waits for its task, which could then be blocked for
    // good.
    releaseFakeEventPoll();
    ASSERT_TRUE(finished) << "the program's thread waited for the window system";
    EXPECT_EQ(drawing.get(), "");
    waitForFakeWindowPasses();
    EXPECT_EQ(trimmedRowText(1), "drawn meanwhile");
}

// An idle window thread sleeps in one long wait: nothing passes through its
// loop until something changes or an event comes, and then it shows that and
// goes back to sleep.
TEST_F(ConsoleTest, AnIdleWindowThreadSleepsUntilSomethingChanges)
{
    constexpr int longWaitMs = 1000; // far beyond the 10 ms refresh interval
    // Taken before the print, so the wait below can tell a new sleep from one that began earlier.
    const FakeWaitRecord start = fakeWaitRecord();
    printText("shown", false);
    ASSERT_TRUE(waitForFakeWindowSleep(start, longWaitMs));
    const FakeWaitRecord asleep = fakeWaitRecord();

    // What does not change the screen does not wake it.
    moveCursor(5, 5);
    setColour(0x00FFFFFF, -1);
    getCursor();
    EXPECT_EQ(pollKey(), "");
    EXPECT_FALSE(keyWaiting());
    printText("", false);
    pause(1);
    const FakeWaitRecord untouched = fakeWaitRecord();
    EXPECT_EQ(untouched.interrupts, asleep.interrupts);
    EXPECT_EQ(untouched.waits, asleep.waits);
    EXPECT_EQ(untouched.passes, asleep.passes);
    EXPECT_TRUE(untouched.waiting);

    struct WakeCase {
        const char* name;
        std::function<void()> change;
        long interrupts; // a change wakes the thread itself, an event through the window system
    };
    const WakeCase cases[] = {
        {"text", [] { printText("more", false); }, 1},
        {"a clear", [] { clearScreen(); }, 1},
        {"the title", [] { setWindowTitle("Velmarrow at rest"); }, 1},
        {"a window event", [] { pushFakeEvent(eventOf(PlatformEventType::Repaint)); }, 0},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeWaitRecord before = fakeWaitRecord();
        c.change();
        // Read straight after the change, before the thread need have reacted: the console's own
        // changes interrupt the wait once, while the event ends it without an interrupt.
        EXPECT_EQ(fakeWaitRecord().interrupts - before.interrupts, c.interrupts);
        ASSERT_TRUE(waitForFakeWindowSleep(before, longWaitMs));
        const FakeWaitRecord after = fakeWaitRecord();
        // The lower limit shows that the change was handled, and the upper one that the thread did
        // not keep looping before it slept again.
        EXPECT_GE(after.passes - before.passes, 1);
        EXPECT_LE(after.passes - before.passes, 2) << "one pass, and one more after a repaint";
        EXPECT_TRUE(fakeWindowState().shown == surfaceCopy());
    }
    EXPECT_EQ(fakeWindowState().titleUtf8, "Velmarrow at rest");
}

// ------------------------------------------------- opening and closing

class WindowOpening : public ::testing::Test {
  protected:
    // Opens no window, because each test sets up its own failures, events or sizes first. TearDown
    // resets the fake as well, so that those settings do not reach the next test.
    void SetUp() override { resetFakePlatform(); }
    void TearDown() override
    {
        closeWindow();
        resetFakePlatform();
    }
};

TEST_F(WindowOpening, RefusesSizesAndDepthsItDoesNotSupport)
{
    struct OpenCase {
        int width;
        int height;
        int depth;
        int result;
    };
    // One value is wrong in each refused case: a zero or negative size, or a depth other than 8,
    // 24 or 32.
    const OpenCase cases[] = {
        {0, 600, 24, 1},  {800, 0, 24, 1},  {-800, 600, 24, 1}, {800, 600, 12, 1},
        {800, 600, 0, 1}, {800, 600, 8, 0}, {800, 600, 32, 0},  {800, 600, 24, 0},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.depth);
        EXPECT_EQ(openWindow(c.width, c.height, c.depth), c.result);
        EXPECT_EQ(fakeWindowState().open, c.result == 0);
        // Runs after the refused opens too, where there is no window to close and the call must do
        // no harm.
        closeWindow();
        EXPECT_FALSE(fakeWindowState().open);
    }
}

TEST_F(WindowOpening, ASecondOpenIsRefusedAndKeepsTheWindow)
{
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    setTextSize(100, 37);
    printText("first", false);
    EXPECT_EQ(openWindow(800, 600, 24), 1);
    // The refused open must not clear the surface or home the cursor, which still stands behind
    // the five letters at column 6.
    EXPECT_EQ(trimmedRowText(1), "first");
    EXPECT_EQ(cursor(), std::make_pair(1, 6));
    waitForFakeWindowPasses();
    EXPECT_TRUE(fakeWindowState().open);
}

TEST_F(WindowOpening, OpensAndClosesTheWindowAndTheScreenSaver)
{
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    // This copy keeps the state as it was while open; after the close the fake is asked again.
    const FakeWindowState opened = fakeWindowState();
    EXPECT_TRUE(opened.open);
    EXPECT_FALSE(opened.fullScreen);
    EXPECT_EQ(opened.request.width, 800);
    EXPECT_EQ(opened.request.height, 600);
    EXPECT_TRUE(opened.screenSaverSuspended);
    const std::vector<uint32_t> pixels = surfaceCopy();
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; }));
    closeWindow();
    EXPECT_FALSE(fakeWindowState().open);
    // The suspension has to end with the window, or the screen saver would stay off after the
    // program has finished with the console.
    EXPECT_FALSE(fakeWindowState().screenSaverSuspended);
}

TEST_F(WindowOpening, FallsBackToFullScreenWhenTheWindowFails)
{
    // The first flag makes the ordinary window fail and the second full screen, so here one
    // presentation is left to fall back on.
    setFakeWindowFailures(true, false);
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    EXPECT_TRUE(fakeWindowState().fullScreen);
    EXPECT_TRUE(fullScreenFlag());
    setTextSize(100, 37);
    printText("shown full screen", false);
    EXPECT_EQ(trimmedRowText(1), "shown full screen");
    // The fallback must leave the window reachable: the toggle tries it again and, since it is not
    // recorded as a failed switch, returns to it.
    pushFakeEvent(eventOf(PlatformEventType::FullScreenToggle));
    waitForFakeWindowPasses();
    EXPECT_FALSE(fakeWindowState().fullScreen) << "Alt+Enter returns to the window";
    EXPECT_FALSE(fullScreenFlag());
}

TEST_F(WindowOpening, WithNeitherPresentationTheConsoleDoesNothing)
{
    setFakeWindowFailures(true, true);
    EXPECT_EQ(openWindow(800, 600, 24), 1);
    EXPECT_FALSE(windowError().empty());
    EXPECT_FALSE(fakeWindowState().open);
    // With no window these calls must return without effect. moveCursor reports 1 even for (1, 1),
    // and the cursor reads (1, 1) although text with a line end was printed.
    setTextSize(100, 37);
    clearScreen();
    setColour(0x00FF0000, 0);
    EXPECT_EQ(moveCursor(1, 1), 1);
    printText("nowhere", true);
    writeConsole(nullptr, 0, true);
    soundTone();
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    closeWindow();

    // The failed attempt must leave nothing behind that would make this open look like a second
    // one and be refused.
    setFakeWindowFailures(false, false);
    EXPECT_EQ(openWindow(800, 600, 24), 0) << "a later open can still succeed";
}

TEST_F(WindowOpening, EventsWaitingAtTheStartAreHandledLikeAnyOther)
{
    // A window system may deliver a maximize before openWindow has returned.
    pushFakeEvent(eventOf(PlatformEventType::Maximize));
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    waitForFakeWindowPasses();
    EXPECT_TRUE(fakeWindowState().fullScreen);
    // The event is already waiting when the window thread starts, so the flag and the window must
    // agree even though the switch came right after the opening.
    EXPECT_EQ(fullScreenFlag(), fakeWindowState().fullScreen);
}

} // namespace
