/*
 * Turns the drawn pixels of the screen surface back into character codes. A cell is first reduced
 * to one bit per pixel, set where the pixel differs from the background, and that pattern is then
 * looked up in a table built once from consoleFont. The helpers in the unnamed namespace take no
 * lock: the functions outside it hold the screen lock around them, except trimmedRowText, which
 * relies on rowText. Positions are not range-checked, so a row or column outside the grid would
 * index the wrong pixels.
 */
#include "console/screen_text.h"

#include "console/screen.h"
#include "text/font_data.h"

#include <array>
#include <map>
#include <mutex>

namespace {

using GlyphBits = std::array<uint8_t, glyphHeight>;

// The lowest code of every distinct glyph, keyed by its stored rows.
const std::map<GlyphBits, int>& glyphCodes()
{
    static const std::map<GlyphBits, int> codes = [] {
        std::map<GlyphBits, int> table;
        // Counting down lets a lower code overwrite a higher one with the same rows: 31, 30, 29
        // and 28 are each replaced in turn, and 27 remains.
        for (int code = 255; code >= 0; --code) {
            GlyphBits bits{};
            for (int j = 0; j < glyphHeight; ++j) {
                bits[static_cast<size_t>(j)] = consoleFont.glyphRow(static_cast<uint8_t>(code), j);
            }
            table[bits] = code;
        }
        return table;
    }();
    return codes;
}

uint32_t pixelAt(const Screen& s, int x, int y)
{
    return s.pixels[static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)];
}

struct CellPixels {
    GlyphBits bits{};
    uint32_t foreground = 0;
    bool oneForeground = true;
};

// Caller holds the screen lock.
CellPixels readCell(const Screen& s, int row, int column, uint32_t background)
{
    CellPixels cell;
    cell.foreground = background;
    bool anySet = false;
    const int left = (column - 1) * glyphWidth;
    const int top = (row - 1) * glyphHeight;
    for (int j = 0; j < glyphHeight; ++j) {
        for (int i = 0; i < glyphWidth; ++i) {
            const uint32_t colour = pixelAt(s, left + i, top + j);
            if (colour == background) {
                continue;
            }
            // The first differing pixel, going row by row from the top left, sets the cell's
            // colour; a second colour later clears oneForeground.
            if (!anySet) {
                cell.foreground = colour;
                anySet = true;
            } else if (colour != cell.foreground) {
                cell.oneForeground = false;
            }
            // The leftmost pixel becomes bit 0, the same order in which glyphRow's bytes are
            // compared.
            cell.bits[static_cast<size_t>(j)] |= static_cast<uint8_t>(1U << i);
        }
    }
    return cell;
}

char matchCell(const Screen& s, int row, int column, uint32_t background)
{
    const CellPixels cell = readCell(s, row, column, background);
    if (!cell.oneForeground) {
        return '?';
    }
    const auto found = glyphCodes().find(cell.bits);
    if (found == glyphCodes().end()) {
        return '?';
    }
    // The blank glyph's lowest code is 0, so 0 stands for a blank cell.
    return found->second == 0 ? ' ' : static_cast<char>(found->second);
}

std::string readRow(const Screen& s, int row, uint32_t background)
{
    std::string text;
    for (int column = 1; column <= s.text.columns; ++column) {
        text += matchCell(s, row, column, background);
    }
    return text;
}

} // namespace

char cellText(int row, int column, uint32_t background)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return matchCell(s, row, column, background);
}

std::string rowText(int row, uint32_t background)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return readRow(s, row, background);
}

std::string rowText(int row)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    // The background is read under the same lock as the pixels, so the two belong together.
    return readRow(s, row, s.background);
}

std::vector<std::string> screenText()
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    std::vector<std::string> rows;
    for (int row = 1; row <= s.text.rows; ++row) {
        rows.push_back(readRow(s, row, s.background));
    }
    return rows;
}

uint32_t cellForeground(int row, int column)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    return readCell(s, row, column, s.background).foreground;
}

std::string trimmedRowText(int row)
{
    std::string text = rowText(row);
    // On an all-blank row the search gives npos, and npos + 1 wraps to 0, which erases the whole
    // text.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}
