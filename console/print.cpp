// Printing into the character grid: wrapping, scrolling and control bytes.
#include "console/console.h"
#include "console/screen.h"
#include "platform/platform.h"
#include "text/font_data.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int toneFrequencyHz = 1000;
constexpr int toneDurationMs = 250;

// The four pixels of every possible half glyph row in the current colours,
// so that drawing a glyph row is two 16-byte copies, and a colour change
// costs 64 stores.
struct GlyphRowCache {
    uint32_t foreground = 0;
    uint32_t background = 0;
    bool valid = false;
    std::array<std::array<uint32_t, glyphWidth / 2>, 16> halves{};
};

GlyphRowCache glyphRows;

void prepareGlyphRows(uint32_t foreground, uint32_t background)
{
    if (glyphRows.valid && glyphRows.foreground == foreground &&
        glyphRows.background == background) {
        return;
    }
    for (size_t bits = 0; bits < glyphRows.halves.size(); ++bits) {
        for (size_t i = 0; i < glyphWidth / 2; ++i) {
            glyphRows.halves[bits][i] = ((bits >> i) & 1U) != 0 ? foreground : background;
        }
    }
    glyphRows.foreground = foreground;
    glyphRows.background = background;
    glyphRows.valid = true;
}

// Bit 0 is the leftmost pixel, so the low half of the row byte comes first.
void drawGlyphRow(uint32_t* target, uint8_t bits)
{
    std::memcpy(target, glyphRows.halves[bits & 0x0FU].data(), sizeof(uint32_t) * glyphWidth / 2);
    std::memcpy(target + glyphWidth / 2, glyphRows.halves[bits >> 4U].data(),
                sizeof(uint32_t) * glyphWidth / 2);
}

bool isControlByte(uint8_t byte)
{
    return byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13;
}

// Pixel rows touched by one write.
struct ChangedSpan {
    int first = -1;
    int last = -1;

    void add(int firstRow, int lastRow)
    {
        first = first < 0 ? firstRow : std::min(first, firstRow);
        last = std::max(last, lastRow);
    }
};

struct Printer {
    Screen& s;
    TextConsole& text;
    ChangedSpan changed;

    int gridHeight() const { return text.rows * text.cellHeight; }

    void fillRows(int firstRow, int endRow) { fillSurfaceRows(s, firstRow, endRow, s.background); }

    // Moves the grid up by rowCount text rows; the cursor ends on the last row.
    void scroll(int rowCount)
    {
        const int height = gridHeight();
        if (rowCount < text.rows) {
            const int shift = rowCount * text.cellHeight;
            std::memmove(s.pixels.data(),
                         s.pixels.data() +
                             static_cast<size_t>(shift) * static_cast<size_t>(s.width),
                         static_cast<size_t>(height - shift) * static_cast<size_t>(s.width) *
                             sizeof(uint32_t));
            fillRows(height - shift, height);
            scrollCells(rowCount);
        } else {
            fillRows(0, height);
            blankTextRows(text, 0, text.rows);
        }
        text.cursorRow = text.rows - 1;
        changed.add(0, height - 1);
    }

    void scrollIfBelowGrid()
    {
        if (text.cursorRow >= text.rows) {
            scroll(text.cursorRow - text.rows + 1);
        }
    }

    // Draws count characters from the cursor on, all in the cursor row: pixel
    // row by pixel row, so that the writes run along the surface.
    void drawCharacters(const uint8_t* codes, int count)
    {
        const int x = text.cursorColumn * text.cellWidth;
        const int y = text.cursorRow * text.cellHeight;
        const int rowCount = std::min({text.cellHeight, glyphHeight, s.height - y});
        uint32_t* rowStart = s.pixels.data() +
                             static_cast<size_t>(y) * static_cast<size_t>(s.width) +
                             static_cast<size_t>(x);
        for (int j = 0; j < rowCount; ++j) {
            uint32_t* target = rowStart;
            for (int k = 0; k < count; ++k) {
                drawGlyphRow(target, consoleFont.glyphRow(codes[k], j));
                target += text.cellWidth;
            }
            rowStart += s.width;
        }
        changed.add(y, y + text.cellHeight - 1);
        recordCharacters(codes, count);
    }

    // What the cells show, for screen readers: codes and colour at the cursor.
    void recordCharacters(const uint8_t* codes, int count)
    {
        const size_t cell =
            static_cast<size_t>(text.cursorRow) * static_cast<size_t>(text.columns) +
            static_cast<size_t>(text.cursorColumn);
        if (cell + static_cast<size_t>(count) > text.cells.size()) {
            return; // the provisional grid has no cells
        }
        std::copy(codes, codes + count, text.cells.begin() + static_cast<ptrdiff_t>(cell));
        std::fill_n(text.cellColours.begin() + static_cast<ptrdiff_t>(cell), count, s.foreground);
        text.rowHasText[static_cast<size_t>(text.cursorRow)] = 1;
        ++text.textVersion;
    }

    // The cells move up with the grid's pixels.
    void scrollCells(int rowCount)
    {
        if (text.cells.empty()) {
            return;
        }
        const auto cellShift = static_cast<ptrdiff_t>(rowCount) * text.columns;
        std::copy(text.cells.begin() + cellShift, text.cells.end(), text.cells.begin());
        std::copy(text.cellColours.begin() + cellShift, text.cellColours.end(),
                  text.cellColours.begin());
        std::copy(text.rowHasText.begin() + rowCount, text.rowHasText.end(),
                  text.rowHasText.begin());
        // The last rows still hold what moved up: they are cleared now.
        std::fill(text.rowHasText.end() - rowCount, text.rowHasText.end(), uint8_t{1});
        blankTextRows(text, text.rows - rowCount, text.rows);
    }

    // Draws a run of characters at the cursor, wrapping at the right edge and
    // scrolling first whenever the cursor stands below the grid.
    void printCharacters(const uint8_t* codes, size_t count)
    {
        while (count > 0) {
            scrollIfBelowGrid();
            const size_t room = static_cast<size_t>(text.columns - text.cursorColumn);
            const size_t fit = std::min(count, room);
            drawCharacters(codes, static_cast<int>(fit));
            codes += fit;
            count -= fit;
            text.cursorColumn += static_cast<int>(fit);
            if (text.cursorColumn >= text.columns) {
                text.cursorColumn = 0;
                ++text.cursorRow;
            }
        }
    }
};

} // namespace

void soundTone()
{
    playTone(toneFrequencyHz, toneDurationMs);
}

void writeConsole(const uint8_t* bytes, size_t count, bool force)
{
    Screen& s = screen();
    if ((count == 0 && !force) || !s.open || (bytes == nullptr && count != 0)) {
        return;
    }
    std::lock_guard lock(s.lock);
    Printer printer{s, s.text, {}};
    TextConsole& text = s.text;
    if (text.columns <= 0 || text.rows <= 0) {
        return;
    }
    prepareGlyphRows(s.foreground, s.background);

    if (text.deferredScroll) {
        text.deferredScroll = false;
        text.cursorColumn = 0;
        text.cursorRow = text.rows;
        printer.scroll(1);
    }

    // Whether characters were printed since the last byte that moved the
    // cursor: only such text can end in a deferred scroll.
    bool runPending = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (!isControlByte(byte)) {
            size_t end = i + 1;
            while (end < count && !isControlByte(bytes[end])) {
                ++end;
            }
            printer.printCharacters(bytes + i, end - i);
            runPending = true;
            i = end - 1;
            continue;
        }
        switch (byte) {
        case 7:
            soundTone();
            break;
        case 8:
            runPending = false;
            if (text.cursorColumn > 0) {
                --text.cursorColumn;
            }
            break;
        case 9: {
            static constexpr uint8_t blanks[glyphWidth] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            printer.printCharacters(blanks, static_cast<size_t>(8 - text.cursorColumn % 8));
            runPending = true;
            break;
        }
        case 10:
            runPending = false;
            text.cursorColumn = 0;
            ++text.cursorRow;
            break;
        default: // 13
            runPending = false;
            text.cursorColumn = 0;
            break;
        }
    }

    if (runPending && text.cursorRow == text.rows && text.cursorColumn == 0) {
        text.deferredScroll = true;
        text.cursorRow = text.rows - 1;
        text.cursorColumn = text.columns - 1;
    } else {
        printer.scrollIfBelowGrid();
    }
    if (printer.changed.first >= 0) {
        markRowsChanged(s, printer.changed.first, printer.changed.last);
    }
}

void printText(const std::string& text, bool endLine)
{
    if (!text.empty()) {
        writeConsole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    }
    if (endLine) {
        static constexpr uint8_t lineEnd[] = {13, 10};
        writeConsole(lineEnd, sizeof lineEnd, false);
    }
}
