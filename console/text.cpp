// The character grid: its size, the colours and the cursor.
#include "console/console.h"
#include "console/screen.h"
#include "text/font.h"

#include <algorithm>

void setTextSize(int columns, int rows)
{
    Screen& s = screen();
    if (!s.open || columns <= 0 || rows <= 0) {
        return;
    }
    const int cellWidth = s.width / columns;
    const int cellHeight = s.height / rows;
    if (cellWidth != glyphWidth || cellHeight != glyphHeight) {
        return;
    }
    {
        std::lock_guard lock(s.lock);
        s.text = TextConsole{};
        s.text.columns = columns;
        s.text.rows = rows;
        s.text.cellWidth = cellWidth;
        s.text.cellHeight = cellHeight;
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
