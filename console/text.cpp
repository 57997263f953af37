// The character grid: its size, the colours and the cursor.
#include "console/console.h"
#include "console/screen.h"
#include "text/font.h"

#include <algorithm>

// Keeps the character grid in step with the pixel surface: a code and a colour per cell, a
// has-text flag per row, and a version that the window pass compares to decide whether a screen
// reader needs the text again. setTextSize builds a fresh grid and then clears the screen, which
// blanks pixels and cells together. Cursor positions count from zero inside and from one for
// callers.
void resetTextCells(TextConsole& text)
{
    const size_t count = static_cast<size_t>(std::max(text.columns, 0)) *
                         static_cast<size_t>(std::max(text.rows, 0));
    text.cells = TextCells(count);
    text.cellColours = TextColours(count);
    text.rowHasText.assign(static_cast<size_t>(std::max(text.rows, 0)), 0);
    ++text.textVersion;
}

void blankTextRows(TextConsole& text, int firstRow, int endRow)
{
    firstRow = std::max(firstRow, 0);
    // Bounded by the flags, not text.rows: openWindow sets a row count without building the cells.
    endRow = std::min(endRow, static_cast<int>(text.rowHasText.size()));
    const auto columns = static_cast<ptrdiff_t>(text.columns);
    for (int row = firstRow; row < endRow; ++row) {
        uint8_t& hasText = text.rowHasText[static_cast<size_t>(row)];
        // Blank rows leave the version alone, so clearing an empty screen causes no new hand-over.
        if (hasText == 0) {
            continue;
        }
        std::fill_n(text.cells.begin() + row * columns, columns, 0);
        std::fill_n(text.cellColours.begin() + row * columns, columns, 0);
        hasText = 0;
        ++text.textVersion;
    }
}

void setTextSize(int columns, int rows)
{
    Screen& s = screen();
    if (!s.open || columns <= 0 || rows <= 0) {
        return;
    }
    const int cellWidth = s.width / columns;
    const int cellHeight = s.height / rows;
    // Division drops the remainder: 800 by 600 with 100 columns and 37 rows gives cells of 8 by
    // 16, leaving 8 pixel rows below the grid.
    if (cellWidth != glyphWidth || cellHeight != glyphHeight) {
        return;
    }
    {
        std::lock_guard lock(s.lock);
        // The version must keep rising across the reset, or the new grid could match the number
        // last published.
        const uint64_t version = s.text.textVersion;
        s.text = TextConsole{};
        s.text.columns = columns;
        s.text.rows = rows;
        s.text.cellWidth = cellWidth;
        s.text.cellHeight = cellHeight;
        s.text.textVersion = version;
        resetTextCells(s.text);
    }
    clearScreen();
}

void clearScreen()
{
    Screen& s = screen();
    if (!s.open) {
        return;
    }
    std::lock_guard lock(s.lock);
    fillSurfaceRows(s, 0, s.height, s.background);
    blankTextRows(s.text, 0, s.text.rows);
    s.text.background = s.background;
    s.text.deferredScroll = false;
    s.text.cursorRow = 0;
    s.text.cursorColumn = 0;
}

void setColour(int32_t foreground, int32_t background)
{
    Screen& s = screen();
    if (foreground >= 0) {
        s.foreground = static_cast<uint32_t>(foreground);
    }
    if (background >= 0) {
        s.background = static_cast<uint32_t>(background);
    }
}

// Zero keeps that coordinate. Both are checked before either changes, so a return of 1 leaves the
// cursor where it was.
int moveCursor(int row, int column)
{
    Screen& s = screen();
    TextConsole& text = s.text;
    if (!s.open || (row != 0 && (row < 1 || row > text.rows)) ||
        (column != 0 && (column < 1 || column > text.columns))) {
        return 1;
    }
    text.deferredScroll = false;
    if (row != 0) {
        text.cursorRow = row - 1;
    }
    if (column != 0) {
        text.cursorColumn = column - 1;
    }
    return 0;
}

CursorPosition getCursor()
{
    const TextConsole& text = screen().text;
    if (text.deferredScroll) {
        return {text.rows, text.columns};
    }
    return {text.cursorRow + 1, text.cursorColumn + 1};
}
