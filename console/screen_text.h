// Reads the text console back from the window surface, so that tests compare
// screens as text: each 8 x 16 cell is matched against the glyphs of
// consoleFont. Only for tests on an open window with 8 x 16 cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The code of the glyph drawn in the cell (1-based row and column): the cell's
// pixels that differ from the background form exactly that glyph, all in one
// foreground colour. A blank cell, whatever its code (0, 9 to 13, 32, 255),
// reads ' '; codes with the same glyph read as the lowest of them (28 to 31 as
// 27); a cell that matches no glyph reads '?'.
char cellText(int row, int column, uint32_t background);

// The 100 characters of one text row, matched over the current background.
std::string rowText(int row);
std::string rowText(int row, uint32_t background);

// Every text row of the grid, top to bottom.
std::vector<std::string> screenText();

// The colour of the cell's set pixels; the background colour of a blank cell.
uint32_t cellForeground(int row, int column);

// rowText's text with trailing blanks removed, for short expectations.
std::string trimmedRowText(int row);
